/*
 * Exercises the server workspace module against real temporary data folders: name exclusion, the
 * folder inventory, the archive listing, and the export that writes a zip plus a migration record
 * into the exports folder. Most tests build a tree with testkit helpers and call the module. They
 * then check the returned values and, for archives, the output of the external unzip, bsdtar and
 * zipinfo tools run through a shell. The inputs helper fixes the clock and config so archive names
 * and records are predictable. Tests that export more than once advance in.now between exports,
 * and two tests call zip_add_dir and open_beneath directly on an open root descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <memory>

#include "server_workspace/export.h"
#include "server_workspace/inventory.h"
#include "server_workspace/names.h"
#include "server_workspace/tree_walk.h"
#include "support/read_fault.h"
#include "support/temp_dir.h"
#include "util/digest.h"
#include "util/json.h"

namespace fs = std::filesystem;
using util::Json;

namespace {

// Runs a shell command line; its standard output and exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  // Appending 2>&1 folds the tool's error output into the captured text, so a failing assertion
  // prints what the tool complained about.
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  // Reads in 4096-byte chunks until fread returns 0 at the end of the stream.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  // pclose returns a wait status; WEXITSTATUS extracts the command's exit code, which is 0 when
  // unzip -t finds no errors.
  return {out, WEXITSTATUS(status)};
}

// Single quotes keep spaces and the Cyrillic names in one shell word when a path is spliced into a
// command line.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// `unzip -t` finds the archive sound, and it holds exactly `listed` (sorted, one a line).
void expect_sound_zip(const fs::path& zip, const std::string& listed) {
  auto [tested, tested_rc] = run("unzip -t " + q(zip));
  EXPECT_EQ(tested_rc, 0) << tested;
  auto [names, names_rc] = run("bsdtar -tf " + q(zip) + " | LC_ALL=C sort");  // byte order in every locale
  EXPECT_EQ(names_rc, 0);
  // Each expected listing ends with a newline because bsdtar prints one name per line, including
  // the last.
  EXPECT_EQ(names, listed);
}

// Roots the inputs at data/server and data/server-exports, with a fixed config, no engine and a
// clock of 1700000000123456789 ns since the epoch; those digits reappear in the archive name and
// in the record's created_at_unix_ns.
server_workspace::ExportInputs inputs(const testkit::TempDir& data) {
  server_workspace::ExportInputs in;
  in.server_dir = data / "server";
  in.exports_dir = data / "server-exports";
  in.config = Json::parse(R"({"allow_flight":false,"port":25565})");
  in.engine = nullptr;
  in.now = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1700000000123456789));
  return in;
}

}  // namespace

TEST(ServerWorkspace, ExcludedNames) {
  // These cover hidden entries, log and backup folders in any letter case, lock and crash folders,
  // config secrets, key and certificate extensions, and unfinished .partial files.
  for (const char* name : {".hidden", "logs", "LOGS", "backups", "session.lock", "crash-reports", "db-config.json",
                           "latest.LOG", "server.key", "cert.pem", "x.partial"})
    EXPECT_TRUE(server_workspace::is_excluded_name(name)) << name;
  // Near misses such as logs2, log, key.txt and a.pem.bak must pass: a name that merely contains
  // an excluded word, or has an excluded extension in the middle, is kept.
  for (const char* name : {"", "world", "server.properties", "logs2", "log", "key.txt", "a.pem.bak"})
    EXPECT_FALSE(server_workspace::is_excluded_name(name)) << name;
}

TEST(ServerWorkspace, Inventory) {
  testkit::TempDir data;
  const fs::path dir = data / "server";
  // The server folder does not exist yet, and listing it gives an empty result rather than an
  // error; the JSON still carries the directory path.
  auto empty = server_workspace::list_inventory(dir);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(server_workspace::to_json(*empty), (Json{{"directory", dir.string()}, {"entries", Json::array()}}));

  fs::create_directories(dir / "world");
  fs::create_directories(dir / "logs");
  for (const char* f : {"server.properties", ".secret", "CRASH.LOG", "db-config.json", "ops.key", "banned-ips.json"})
    testkit::write_file(dir / f, "1234");
  // Of the nine entries, the logs folder, .secret, CRASH.LOG, db-config.json, ops.key and this
  // link to /etc are left out, leaving three.
  fs::create_symlink("/etc", dir / "link");
  auto listed = server_workspace::list_inventory(dir);
  ASSERT_TRUE(listed.ok());
  const Json j = server_workspace::to_json(*listed);
  ASSERT_EQ(j["entries"].size(), 3u) << j.dump();
  // Entries come sorted by name, and files report their byte size (here 4, for "1234").
  EXPECT_EQ(j["entries"][0], (Json{{"name", "banned-ips.json"}, {"kind", "file"}, {"size", 4}}));
  EXPECT_EQ(j["entries"][1]["name"], "server.properties");
  EXPECT_EQ(j["entries"][2]["name"], "world");
  EXPECT_EQ(j["entries"][2]["kind"], "folder");
}

// Files that come and go while the folder is listed (a running server's logs and saves) never
// fail the listing.
TEST(ServerWorkspace, InventoryWhileFilesComeAndGo) {
  testkit::TempDir data;
  const fs::path dir = data / "server";
  testkit::write_file(dir / "server.properties", "x");
  std::atomic<bool> done{false};
  // The churn thread creates and unlinks files as fast as it can, so a listing can see a name
  // vanish between reading the folder and inspecting the entry.
  std::thread churn([&] {
    for (int i = 0; !done; ++i) {
      // Alternates an excluded name with a listed one, so the race hits both the filtered and the
      // kept paths.
      const fs::path file = dir / (i % 2 ? "latest.log" : "level.dat_old");
      ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0644));
      ::unlink(file.c_str());
    }
  });
  // The listing is repeated 2000 times to give the race many chances to occur.
  for (int i = 0; i < 2000; ++i) {
    auto listed = server_workspace::list_inventory(dir);
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_FALSE(listed->entries.empty());
    EXPECT_EQ(listed->entries.back().name, "server.properties");  // "level.dat_old" may come before it
  }
  done = true;
  churn.join();
}

TEST(ServerWorkspace, ArchiveListing) {
  testkit::TempDir data;
  const fs::path dir = data / "server-exports";
  EXPECT_TRUE(server_workspace::list_archives(dir)->empty());
  // Thirty-five archives, numbered 1000 to 1034, exceed the cap of 30. The listing keeps the 30
  // highest names in descending order, so 1034 is first, 1005 is last, and 1000 to 1004 are
  // dropped.
  for (int i = 0; i < 35; ++i) testkit::write_file(dir / ("cubrel-local-" + std::to_string(1000 + i) + ".zip"), "z");
  // None of these three entries may be listed; folder.zip, for instance, would sort ahead of the
  // cubrel names and change front().
  testkit::write_file(dir / "UPPER.ZIP", "z");
  testkit::write_file(dir / "cubrel-local-9999.zip.partial", "z");
  fs::create_directories(dir / "folder.zip");
  auto listed = server_workspace::list_archives(dir);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 30u);
  EXPECT_EQ(listed->front().name, "cubrel-local-1034.zip");
  EXPECT_EQ(listed->back().name, "cubrel-local-1005.zip");
  // The listing reports the size but an empty sha256 for each archive.
  EXPECT_EQ(server_workspace::to_json(listed->front()), (Json{{"name", "cubrel-local-1034.zip"}, {"size", 1}, {"sha256", ""}}));
}

TEST(ServerWorkspace, ExportIsACompleteZipOfTheTree) {
  testkit::TempDir data;
  const fs::path dir = data / "server";
  testkit::write_file(dir / "server.properties", "motd=x\n");
  testkit::write_file(dir / "world/level.dat", std::string(5000, 'L'));
  testkit::write_file(dir / "world/session.lock", "lock");
  testkit::write_file(dir / "world/region/r.0.0.mca", std::string(20u << 20, '\x01'));  // streamed through libzip
  // An empty file must still become an archive entry.
  testkit::write_file(dir / "world/empty.dat", "");
  testkit::write_file(dir / "logs/latest.log", "log");
  testkit::write_file(dir / "ключ.txt", "юникод");
  // Neither this empty folder nor the FIFO made next appears among the expected names.
  fs::create_directories(dir / "empty-folder");
  ::mkfifo((dir / "pipe").c_str(), 0600);

  auto in = inputs(data);
  // With an engine given, the record's engine section is filled instead of null.
  in.engine = Json::parse(R"({"installed_at":1,"label":"L","minecraft":"1.21.1","source_sha256":"s","tag":"t"})");
  auto archive = server_workspace::export_server(in);
  ASSERT_TRUE(archive.ok()) << archive.error();
  // The name is cubrel-local-, then in.now in nanoseconds, then .zip.
  EXPECT_EQ(archive->name, "cubrel-local-1700000000123456789.zip");
  const fs::path zip = data / "server-exports" / archive->name;
  EXPECT_EQ(archive->size, fs::file_size(zip));
  EXPECT_EQ(archive->sha256, util::sha256_file(zip).value());
  // The work file ending in .partial must be gone once the export succeeds.
  EXPECT_FALSE(fs::exists(zip.string() + ".partial"));

  auto [tested, tested_rc] = run("unzip -t " + q(zip));
  EXPECT_EQ(tested_rc, 0) << tested;
  auto [names, names_rc] = run("bsdtar -tf " + q(zip) + " | LC_ALL=C sort");  // byte order in every locale
  EXPECT_EQ(names_rc, 0);
  // The record comes first and the Cyrillic name last under byte order; session.lock and the logs
  // folder stay out.
  EXPECT_EQ(names, "CUBREL-MIGRATION.json\nserver.properties\nworld/empty.dat\nworld/level.dat\nworld/region/r.0.0.mca\nключ.txt\n");
  // Every entry: deflated, 1980-01-01 00:00, -rw-r--r--.
  auto [info, info_rc] = run("zipinfo -l " + q(zip));
  EXPECT_EQ(info_rc, 0);
  std::size_t entries = 0;
  // Counts the rows that carry the file mode. ++at steps past each match so that find does not
  // return it again; six rows means five files plus the record.
  for (std::size_t at = 0; (at = info.find("-rw-r--r--", at)) != std::string::npos; ++at, ++entries) {
    const std::string row = info.substr(at, info.find('\n', at) - at);
    // defN marks deflated entries; every entry has the same fixed 1980 time, whatever the file
    // times on disk.
    EXPECT_NE(row.find("defN 80-Jan-01 00:00"), std::string::npos) << row;
  }
  EXPECT_EQ(entries, 6u) << info;

  // Unpacked by both tools, the files equal the tree.
  for (const std::string& tool : {"unzip -q " + q(zip) + " -d ", "bsdtar -xf " + q(zip) + " -C "}) {
    testkit::TempDir out;
    auto [unpacked, rc] = run(tool + q(out.path()));
    ASSERT_EQ(rc, 0) << unpacked;
    for (const char* f : {"server.properties", "world/level.dat", "world/region/r.0.0.mca", "world/empty.dat", "ключ.txt"})
      EXPECT_EQ(testkit::slurp(out / f), testkit::slurp(dir / f)) << tool << f;
    EXPECT_FALSE(fs::exists(out / "world/session.lock"));
    EXPECT_FALSE(fs::exists(out / "logs"));
    const std::string record = testkit::slurp(out / "CUBREL-MIGRATION.json");
    // The stored record matches migration_record for the same config, engine and decimal timestamp
    // string, byte for byte.
    EXPECT_EQ(record, server_workspace::migration_record(in.config, in.engine, "1700000000123456789"));
    const Json parsed = Json::parse(record);
    std::vector<std::string> keys;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
    // The keys are expected in alphabetical order.
    EXPECT_EQ(keys, (std::vector<std::string>{"config", "created_at_unix_ns", "engine", "format", "instructions"}));
    EXPECT_EQ(parsed["created_at_unix_ns"], "1700000000123456789");
    EXPECT_EQ(parsed["format"], 1);
    EXPECT_EQ(parsed["engine"]["tag"], "t");
    // Pins two-space indentation at the start of the record and no newline at its end.
    EXPECT_EQ(record.substr(0, 16), "{\n  \"config\": {\n");
    EXPECT_NE(record.back(), '\n');
  }
}

TEST(ServerWorkspace, ExportRefusals) {
  testkit::TempDir data;
  auto in = inputs(data);
  // With no server folder at all, the export is refused.
  EXPECT_EQ(server_workspace::export_server(in).error(), "Папка сервера пока не создана");

  testkit::write_file(data / "server/world/a.dat", "a");
  // A link whose target climbs out of the server folder refuses the whole export, and the message
  // gives only the link's own name.
  fs::create_symlink("../../outside", data / "server/world/link");
  auto linked = server_workspace::export_server(in);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), "Ссылка за пределы стенда не включается в архив: link");
  EXPECT_TRUE(fs::is_empty(data / "server-exports"));  // a failed export leaves nothing
  fs::remove(data / "server/world/link");

  fs::path deep = data / "server";
  // Sixty-five nested d folders exceed the depth limit.
  for (int i = 0; i < 65; ++i) deep /= "d";
  testkit::write_file(deep / "f", "x");
  // The clock is advanced so this export's name differs from any earlier one.
  in.now += std::chrono::seconds(1);
  EXPECT_EQ(server_workspace::export_server(in).error(), "Слишком глубокая вложенность папок");
  // Removing the inner folders leaves only server/d, so the 64-deep e chain alone tests the limit.
  fs::remove_all(data / "server/d/d");  // 64 levels below the root pass
  fs::path ok = data / "server";
  for (int i = 0; i < 64; ++i) ok /= "e";
  testkit::write_file(ok / "f", "x");
  in.now += std::chrono::seconds(1);
  // What an export killed midway left goes with the next one; other files stay.
  testkit::write_file(data / "server-exports/cubrel-local-1600000000000000000.zip.partial", "half");
  // A stale cubrel .partial file is swept away by the next export; notes.partial does not follow
  // the export naming and stays.
  testkit::write_file(data / "server-exports/notes.partial", "not ours");
  auto archive = server_workspace::export_server(in);
  ASSERT_TRUE(archive.ok()) << archive.error();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(data / "server-exports")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{archive->name, "notes.partial"}));
}

// An export folder that cannot be read to its end (a failing disk) only cuts the sweep of old
// work files short: the export itself goes on.
TEST(ServerWorkspace, AnExportFolderThatCannotBeReadToItsEndStillExports) {
  testkit::TempDir data;
  testkit::write_file(data / "server/world/level.dat", "level");
  testkit::write_file(data / "server-exports/cubrel-local-1600000000000000000.zip.partial", "half");
  testkit::write_file(data / "server-exports/notes.txt", "not ours");
  auto in = inputs(data);
  // Preset to an error, so that if the call throws, the later ASSERT still fails visibly.
  util::Result<server_workspace::ArchiveInfo> archive = util::error(util::ErrorKind::Io, "not run");
  {
    testkit::ReadFault fault(data / "server-exports", 1);  // the step after the first name fails
    EXPECT_NO_THROW(archive = server_workspace::export_server(in));
    // The fault must have fired exactly once, so the folder read really did fail.
    EXPECT_EQ(fault.failed(), 1);
  }
  ASSERT_TRUE(archive.ok()) << archive.error();
  // The archive is complete despite the failed sweep, and the stale .partial file plays no part in
  // it.
  expect_sound_zip(in.exports_dir / archive->name, "CUBREL-MIGRATION.json\nworld/level.dat\n");
  EXPECT_EQ(testkit::slurp(data / "server-exports/notes.txt"), "not ours");
}

// The migration this export is for: an archive unpacked into the server folder brings its
// record along, and the next export stores its own record in that place. At the top of the
// folder whatever would land on the record's name stays out; deeper it is an ordinary file.
TEST(ServerWorkspace, AnExportUnpackedIntoTheFolderExportsAgain) {
  testkit::TempDir data;
  const fs::path dir = data / "server";
  testkit::write_file(dir / "server.properties", "motd=x\n");
  testkit::write_file(dir / "world/level.dat", "L");
  auto in = inputs(data);
  auto first = server_workspace::export_server(in);
  ASSERT_TRUE(first.ok()) << first.error();
  // Unpacking with -o into the server folder puts the old record at its top level.
  auto [unpacked, unpacked_rc] = run("unzip -o -q " + q(data / "server-exports" / first->name) + " -d " + q(dir));
  ASSERT_EQ(unpacked_rc, 0) << unpacked;
  ASSERT_TRUE(fs::is_regular_file(dir / "CUBREL-MIGRATION.json"));

  // Each call advances the clock by one second, exports, checks the names and compares the stored
  // record with a fresh one.
  const auto export_again = [&](const char* listed) {
    in.now += std::chrono::seconds(1);
    auto again = server_workspace::export_server(in);
    ASSERT_TRUE(again.ok()) << again.error();
    const fs::path zip = data / "server-exports" / again->name;
    expect_sound_zip(zip, listed);
    // Strips the 13 characters of "cubrel-local-" and the 4 of ".zip": after one advance,
    // cubrel-local-1700000001123456789.zip gives 1700000001123456789.
    const std::string ns = again->name.substr(13, again->name.size() - 13 - 4);
    auto [record, record_rc] = run("unzip -p " + q(zip) + " CUBREL-MIGRATION.json");
    // The stored record is the new one, not the unpacked file at the same place.
    EXPECT_EQ(record, server_workspace::migration_record(in.config, in.engine, ns));
  };
  // Only one record appears, although the old one is also on disk at the top of the folder.
  export_again("CUBREL-MIGRATION.json\nserver.properties\nworld/level.dat\n");

  fs::remove(dir / "CUBREL-MIGRATION.json");
  // A folder at the top bearing the record's name stays out, with its contents.
  testkit::write_file(dir / "CUBREL-MIGRATION.json/inside.txt", "x");
  // This name maps to CUBREL-MIGRATION.json/below.txt in the archive, so it stays out too.
  testkit::write_file(dir / "CUBREL-MIGRATION.json\\below.txt", "x");
  // Below the top level, the same name is kept as an ordinary file.
  testkit::write_file(dir / "world/CUBREL-MIGRATION.json", "an ordinary file");
  export_again("CUBREL-MIGRATION.json\nserver.properties\nworld/CUBREL-MIGRATION.json\nworld/level.dat\n");
  // Only .zip files remain in the exports folder, with no .partial left behind.
  for (const auto& e : fs::directory_iterator(data / "server-exports"))
    EXPECT_EQ(e.path().extension(), ".zip") << e.path();
}

TEST(ServerWorkspace, AFileSwappedAfterTheWalkIsRefused) {
  testkit::TempDir dir;
  testkit::write_file(dir / "world/a.dat", "a");
  testkit::write_file(dir / "outside.txt", "secret");
  // Opens the root as a directory descriptor; the walk then starts from an empty path and depth 0
  // and collects the file entries.
  util::UniqueFd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  std::vector<server_workspace::FileEntry> files;
  std::vector<std::string> parts;
  ASSERT_TRUE(server_workspace::zip_add_dir(root.get(), parts, 0, files).ok());
  auto a = std::find_if(files.begin(), files.end(), [](auto& f) { return f.name == "world/a.dat"; });
  ASSERT_NE(a, files.end());
  // Before any swap, the walked file opens normally.
  EXPECT_TRUE(server_workspace::open_beneath(root.get(), *a).ok());

  // Held open so that no later file can be given the walked file's inode number.
  util::UniqueFd walked(::open((dir / "world/a.dat").c_str(), O_RDONLY));
  fs::remove(dir / "world/a.dat");
  fs::create_symlink(dir / "outside.txt", dir / "world/a.dat");
  // A link put in the walked file's place is refused; the message names the last path component.
  EXPECT_EQ(server_workspace::open_beneath(root.get(), *a).error(), "Ссылка за пределы стенда не включается в архив: a.dat");
  testkit::write_file(dir / "world/new.dat", "another file");  // made while the walked one exists
  // A regular file renamed into place has a different inode, because the walked one is still held
  // open; it is refused all the same.
  fs::rename(dir / "world/new.dat", dir / "world/a.dat");
  EXPECT_EQ(server_workspace::open_beneath(root.get(), *a).error(), "Ссылка за пределы стенда не включается в архив: a.dat");
  // A folder on the way swapped for a link.
  fs::rename(dir / "world", dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere", dir / "world");
  // Here the message names the folder component that was swapped for a link.
  EXPECT_EQ(server_workspace::open_beneath(root.get(), *a).error(), "Ссылка за пределы стенда не включается в архив: world");
}

// "\" is an ordinary character on this system but a folder separator in the archive: a name
// that would climb out of the unpack folder, start at its root or land on another file's name
// is refused, naming the file; one that maps to a plain path is stored under it.
TEST(ServerWorkspace, ExportNamesAfterTheBackslashMapping) {
  // An empty error means the export must succeed with exactly the names in listed.
  struct Case {
    std::vector<std::string> files;
    std::string error;  // empty: exported
    std::string listed;
  };
  // The cases in order: climbing out, starting at the root, an empty segment, a dot segment, a
  // trailing separator, two names that collide, a file that clashes with a folder, and an accepted
  // tree.
  const Case cases[] = {
      {{"world/a\\..\\..\\evil.sh"}, "Имя файла не годится для архива: world/a\\..\\..\\evil.sh", ""},
      {{"x\\..\\..\\escape.txt"}, "Имя файла не годится для архива: x\\..\\..\\escape.txt", ""},
      {{"\\etc\\cron.d\\x"}, "Имя файла не годится для архива: \\etc\\cron.d\\x", ""},
      {{"a\\\\b"}, "Имя файла не годится для архива: a\\\\b", ""},
      {{"a\\.\\b"}, "Имя файла не годится для архива: a\\.\\b", ""},
      {{"trailing\\"}, "Имя файла не годится для архива: trailing\\", ""},
      {{"world/level.dat", "world\\level.dat"}, "Два файла получают в архиве одно имя: ", ""},
      {{"data", "data\\x"}, "Имя файла совпадает в архиве с именем папки: data", ""},
      {{"world\\level.dat", "a..b\\c.d", "world/region/r.mca"}, "",
       "CUBREL-MIGRATION.json\na..b/c.d\nworld/level.dat\nworld/region/r.mca\n"},
  };
  for (const Case& c : cases) {
    testkit::TempDir data;
    for (const std::string& f : c.files) testkit::write_file(data / "server" / f, "x");
    auto archive = server_workspace::export_server(inputs(data));
    if (!c.error.empty()) {
      ASSERT_FALSE(archive.ok()) << c.files[0];
      // Only the prefix is compared, since the collision message's tail is not spelled out in its
      // case.
      EXPECT_TRUE(archive.error().starts_with(c.error)) << archive.error();
      // A refused export leaves no archive under the fixed clock's name.
      EXPECT_FALSE(fs::exists(data / "server-exports/cubrel-local-1700000000123456789.zip")) << c.files[0];
      continue;
    }
    ASSERT_TRUE(archive.ok()) << archive.error();
    expect_sound_zip(data / "server-exports" / archive->name, c.listed);
  }
}
