/*
 * Tests how install_build turns an archive, a mirror download or a build folder into an installed
 * build under the data directory, and checks prune_old_builds, remove_installed_tag,
 * download_mirror_archive's size cap and copy_build_folder's limits. The helpers below build zips,
 * lock files and BuildSource values. Each test then checks the result, the reporter's lines and,
 * through tree(), exactly what is left on disk. The download step is passed in as a FetchArchive:
 * kNoFetch for local sources, a recording lambda, or the real download_mirror_archive against a
 * FakeService.
 */
#include "horizon/install_build.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "archive/unpack.h"
#include "horizon/mirror_download.h"
#include "net/download.h"
#include "support/fake_service.h"
#include "support/gzip_bomb.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"
#include "support/zip_maker.h"
#include "util/atomic_write.h"
#include "util/digest.h"
#include "util/unique_fd.h"
#include "versions/paths.h"

namespace fs = std::filesystem;
using horizon::BuildSource;
using testkit::RawZipEntry;
using versions::Installed;

namespace {

// Builds a research-lock.json whose minecraft.version is the argument and whose three sha1 fields
// are fixed 40-character strings; the install reads the version from here (the tests expect
// "1.21.1" or "26.3"), and a lock without "minecraft" is refused.
std::string research_lock(const std::string& version = "1.21.1") {
  return R"({"minecraft":{"version":")" + version + R"(","manifest_sha1":")" + std::string(40, 'a') +
         R"(","client_sha1":")" + std::string(40, 'b') + R"(","server_sha1":")" + std::string(40, 'c') + R"("}})";
}

// A Horizon-shaped archive in one top folder.
void write_build_zip(const fs::path& path, const std::string& client = "client") {
  // Every entry sits under one top folder, yet the installed tree holds the files directly under
  // versions/<tag>, so the install strips that single top folder; horizon-prepare gets no mode
  // here but is expected to be 0755 once installed.
  testkit::ZipWriter zip(path);
  zip.add_directory("horizon-linux-x64/");
  zip.add_file("horizon-linux-x64/horizon-client", client, 0100644);
  zip.add_file("horizon-linux-x64/horizon-prepare", "prepare", std::nullopt);
  zip.add_file("horizon-linux-x64/research-lock.json", research_lock());
  zip.add_file("horizon-linux-x64/assets/a.txt", "a");
}

// The checksum is the archive file's own SHA-256, so the archive must exist when this is called,
// since the optional is dereferenced; no URL is given because the source is local.
BuildSource archive_source(const fs::path& archive) {
  return {"archive", archive.string(), *util::sha256_file(archive), "Локальная сборка · 01.02.2026", std::nullopt};
}

// Everything below the data directory, for "nothing was left behind".
std::vector<std::string> tree(const fs::path& root) {
  // Returns the sorted paths relative to root, so comparisons do not depend on directory iteration
  // order; a missing root gives an empty list, which lets "nothing left" checks pass when the data
  // folder was never created.
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Passed wherever the source is local and no download is expected.
const horizon::FetchArchive kNoFetch;

}  // namespace

TEST(HorizonInstall, InstallsAnArchiveWithItsRecordAndFindsItAgain) {
  testkit::TempDir dir;
  const fs::path data = dir / "data";
  write_build_zip(dir / "build.zip");
  const BuildSource source = archive_source(dir / "build.zip");
  // The tag is "local-" plus the first 10 hex digits of the checksum, e.g. a sum starting
  // "0123456789ab" gives "local-0123456789".
  const std::string tag = "local-" + source.sha256.substr(0, 10);
  testkit::RecordingReporter reporter;

  // Taken before the install, so installed_at, in whole seconds since the epoch, must be no
  // earlier than this moment.
  const auto before = std::chrono::system_clock::now();
  auto installed = horizon::install_build(data, source, reporter, kNoFetch);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->tag, tag);
  EXPECT_EQ(installed->label, source.label);
  EXPECT_EQ(installed->source_sha256, source.sha256);
  EXPECT_EQ(installed->minecraft, "1.21.1");
  EXPECT_GE(installed->installed_at,
            std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count()));
  // Only versions.json and the build folder remain: no staging folder, no download cache and no
  // top-level archive folder.
  EXPECT_EQ(tree(data), (std::vector<std::string>{"versions", "versions.json", "versions/" + tag,
                                                  "versions/" + tag + "/assets", "versions/" + tag + "/assets/a.txt",
                                                  "versions/" + tag + "/horizon-client",
                                                  "versions/" + tag + "/horizon-prepare",
                                                  "versions/" + tag + "/research-lock.json"}));
  // The prepare tool must end up executable whatever mode the archive gave it.
  EXPECT_EQ(fs::status(versions::horizon_prepare_path(data, tag)).permissions() & fs::perms::all, fs::perms(0755));
  auto list = versions::read_installed_list(versions::versions_json_path(data));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, std::vector<Installed>{*installed});
  EXPECT_TRUE(reporter.logged("Установлена сборка " + source.label + " (" + tag + ")"));
  EXPECT_EQ(reporter.details().back(), "Готово");

  // The same checksum again: the installed build answers; the archive is not even read.
  fs::remove(dir / "build.zip");
  // The archive was removed first, so this can only succeed if the existing record is found by its
  // checksum.
  auto again = horizon::install_build(data, source, reporter, kNoFetch);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *installed);
}

// A hostile archive is refused on what it declares, before its first (harmless) entry is
// written: no staging folder, no build folder, no record, nothing outside.
TEST(HorizonInstall, RefusedArchiveLeavesNothingBehind) {
  testkit::TempDir dir;
  // Each hostile entry is paired with its refusal text: a parent-directory escape, an absolute
  // path, a name carrying an embedded NUL (the explicit length 20 keeps the NUL and what follows
  // it), a symlink entry with mode 0120777, and an entry that declares one byte more than 1 GiB.
  const std::vector<std::pair<RawZipEntry, std::string>> cases = {
      {{"../escape", "x"}, archive::kUnsafeEntryText},
      {{"/tmp/escape", "x"}, archive::kUnsafeEntryText},
      {{std::string("assets\0/../../escape", 20), "x"}, archive::kUnsafeEntryText},
      {{"assets/out", "../../..", std::nullopt, 0120777}, archive::kLinkEntryText},
      {{"assets/huge.bin", "x", (1ull << 30) + 1}, archive::kEntryTooLargeText},
  };
  for (const auto& [hostile, refusal] : cases) {
    const fs::path data = dir / "data";
    fs::create_directories(data);
    const fs::path archive = dir / "hostile.zip";
    // The hostile entry comes last, after two harmless ones, so passing requires the whole archive
    // to be checked before anything is written.
    testkit::write_file(archive, testkit::raw_zip({{"horizon-client", "client"},
                                                   {"research-lock.json", research_lock()}, hostile}));
    testkit::RecordingReporter reporter;
    auto installed = horizon::install_build(data, archive_source(archive), reporter, kNoFetch);
    ASSERT_FALSE(installed) << hostile.name;
    EXPECT_EQ(installed.error(), refusal) << hostile.name;
    // Both the data folder and its parent are checked, so a write that escapes data would also
    // show up here.
    EXPECT_EQ(tree(data), std::vector<std::string>{}) << hostile.name;
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"data", "hostile.zip"})) << hostile.name;
    // The data folder is removed after each case so every case starts empty.
    fs::remove_all(data);
  }
}

TEST(HorizonInstall, ArchiveWithoutClientOrLockIsNoBuild) {
  testkit::TempDir dir;
  const fs::path data = dir / "data";
  // a.zip has no horizon-client, so it is not a build at all; b.zip has a client but its lock is
  // "{}", so it fails on the lock's missing minecraft object.
  testkit::write_file(dir / "a.zip", testkit::raw_zip({{"top/readme.txt", "hi"}, {"top/research-lock.json", "{}"}}));
  testkit::write_file(dir / "b.zip", testkit::raw_zip({{"top/horizon-client", "c"}, {"top/research-lock.json", "{}"}}));
  testkit::RecordingReporter reporter;
  auto no_client = horizon::install_build(data, archive_source(dir / "a.zip"), reporter, kNoFetch);
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error(), horizon::kNotHorizonText);
  auto no_lock = horizon::install_build(data, archive_source(dir / "b.zip"), reporter, kNoFetch);
  ASSERT_FALSE(no_lock);
  EXPECT_NE(no_lock.error().find("research-lock.json: нет minecraft."), std::string::npos) << no_lock.error();
  // Neither failure may leave a build folder behind.
  EXPECT_EQ(tree(data / "versions"), std::vector<std::string>{});
}

TEST(HorizonInstall, MirrorBuildIsDownloadedOnceAndChecked) {
  testkit::TempDir dir;
  const fs::path data = dir / "data";
  write_build_zip(dir / "release.zip");
  const std::string good = testkit::slurp(dir / "release.zip");
  std::string served = good;
  std::vector<horizon::ArchiveDownload> asked;
  // Records each request and writes whatever `served` holds at call time as the downloaded file,
  // so one source can be served tampered bytes and then good ones.
  const horizon::FetchArchive fetch = [&](const horizon::ArchiveDownload& d, progress::Reporter&) -> util::Status {
    asked.push_back(d);
    testkit::write_file(d.destination, served);
    return {};
  };
  // The URL points at port 1 on localhost, but the fake fetch never connects, so no request leaves
  // the process.
  BuildSource source{"github", "http://127.0.0.1:1/horizon-linux-x64.zip", util::sha256_hex(good), "Nightly · 15.03.2026",
                     "http://127.0.0.1:1/horizon-linux-x64.zip"};
  testkit::RecordingReporter reporter;

  // A download that does not match is removed and installs nothing.
  served = "tampered";
  auto bad = horizon::install_build(data, source, reporter, fetch);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), horizon::kDownloadMismatchText);
  // The mismatching file must be gone from the cache path, and no versions folder may exist.
  EXPECT_FALSE(fs::exists(horizon::download_cache_path(data)));
  EXPECT_FALSE(fs::exists(versions::versions_dir(data)));

  served = good;
  auto installed = horizon::install_build(data, source, reporter, fetch);
  ASSERT_TRUE(installed) << installed.error();
  // A github source gets the "nightly-" prefix where a local source gets "local-".
  EXPECT_EQ(installed->tag, "nightly-" + source.sha256.substr(0, 10));
  // Two requests in total: the failed attempt and this one.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked.back().url, *source.url);
  EXPECT_EQ(asked.back().destination, data / "downloads/horizon-linux-x64.zip");
  EXPECT_EQ(asked.back().sha256, source.sha256);
  EXPECT_TRUE(reporter.logged("Скачиваю " + *source.url));

  // The build gone but the cache still right: unpacked again without a request.
  fs::remove_all(versions::versions_dir(data));
  // The cached archive still matches the checksum, so the count staying at 2 shows it was reused
  // rather than fetched again.
  auto again = horizon::install_build(data, source, reporter, fetch);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(asked.size(), 2u);

  // A checksum token that cannot name a folder is refused before anything happens.
  source.sha256 = "/../../../x";
  auto odd = horizon::install_build(data, source, reporter, fetch);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), horizon::kBadChecksumText);
  // A short non-64-digit value is refused too, and the request count confirms no fetch happened.
  source.sha256 = "abc";
  EXPECT_FALSE(horizon::install_build(data, source, reporter, fetch));
  EXPECT_EQ(asked.size(), 2u);
}

TEST(HorizonInstall, CopiesAFolderWithoutItsPreparedResources) {
  testkit::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path folder = dir / "game-source";
  testkit::write_file(folder / "horizon-client", "client");
  // Mode 0750 must survive the copy unchanged.
  fs::permissions(folder / "horizon-client", fs::perms(0750));
  testkit::write_file(folder / "research-lock.json", research_lock("26.3"));
  testkit::write_file(folder / "assets/deep/a.txt", "a");
  // Prepared resources under .local must not be copied into the build.
  testkit::write_file(folder / ".local/cache/big.bin", "prepared");
  // A directory link pointing back at the folder; the copy must still end.
  fs::create_directory_symlink(folder, folder / "assets/loop");  // a cycle must end
  // A folder source's checksum is the SHA-256 of its horizon-client file.
  const BuildSource source{"folder", folder.string(), *util::sha256_file(folder / "horizon-client"),
                           "Локальная папка · 01.02.2026", std::nullopt};
  testkit::RecordingReporter reporter;
  auto installed = horizon::install_build(data, source, reporter, kNoFetch);
  ASSERT_TRUE(installed) << installed.error();
  const fs::path build = versions::version_dir(data, installed->tag);
  EXPECT_EQ(installed->minecraft, "26.3");
  EXPECT_EQ(testkit::slurp(build / "assets/deep/a.txt"), "a");
  EXPECT_EQ(fs::status(build / "horizon-client").permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_FALSE(fs::exists(build / ".local"));
  // The first progress detail counts "1 of N", where N is the number of entries walk_dir finds in
  // the folder.
  EXPECT_EQ(reporter.details().front(), "Копирование: 1 из " + std::to_string(horizon::walk_dir(folder).size()));
}

namespace {

// Writes build folders and install records for prune tests; each record's last field grows with
// its position (1, 2, …), and the prune tests treat a higher number as a newer build.
struct PruneFixture {
  testkit::TempDir dir;
  fs::path data = dir / "data";
  std::vector<Installed> records;

  // With with_folder false only the record is made, so it names a folder that does not exist.
  void record(const std::string& tag, bool with_folder = true) {
    if (with_folder) testkit::write_file(versions::horizon_client_path(data, tag), "c");
    records.push_back({tag, tag, tag, "1.21.1", records.size() + 1});
  }
  // Reads versions.json back and returns its tags in stored order; the list is dereferenced
  // unchecked, so the file must be readable.
  std::vector<std::string> listed() const {
    std::vector<std::string> tags;
    const auto list = versions::read_installed_list(versions::versions_json_path(data));
    for (const auto& r : *list) tags.push_back(r.tag);
    return tags;
  }
};

// Sets or clears the immutable flag; false where the file system or the user cannot.
bool set_immutable(const fs::path& path, bool on) {
  // Opens the path as a directory, reads its inode flags, sets or clears FS_IMMUTABLE_FL and
  // writes them back; any failing step yields false, and the descriptor is closed either way.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TEST(HorizonPrune, KeepsTheCurrentBuildAndTheThreeNewest) {
  PruneFixture f;
  for (const char* tag : {"b1", "b2", "b3", "b4", "b5"}) f.record(tag);
  // "gone" gets the highest number, 6, so it counts among the three newest and stays listed even
  // though it has no folder.
  f.record("gone", false);  // its folder is already missing: dropped without a line
  ASSERT_TRUE(versions::write_installed_list(f.data, f.records));
  testkit::RecordingReporter reporter;
  horizon::prune_old_builds(f.data, "b1", reporter);
  // b1 is kept as the current build and b4, b5 and gone as the newest three; b2 and b3 are removed
  // and each gets a log line.
  EXPECT_EQ(f.listed(), (std::vector<std::string>{"b1", "b4", "b5", "gone"}));
  EXPECT_TRUE(fs::exists(versions::version_dir(f.data, "b1")));
  EXPECT_FALSE(fs::exists(versions::version_dir(f.data, "b2")));
  EXPECT_FALSE(fs::exists(versions::version_dir(f.data, "b3")));
  EXPECT_EQ(reporter.lines(), (std::vector<std::string>{"Удалена старая сборка b2", "Удалена старая сборка b3"}));

  // A build in use (the local server's) stays like the current one.
  horizon::prune_old_builds(f.data, "b5", reporter, {"b1"});
  EXPECT_EQ(f.listed(), (std::vector<std::string>{"b1", "b4", "b5", "gone"}));
  EXPECT_TRUE(fs::exists(versions::version_dir(f.data, "b1")));

  // The current build among the newest: three stay.
  horizon::prune_old_builds(f.data, "b5", reporter);
  EXPECT_EQ(f.listed(), (std::vector<std::string>{"b4", "b5", "gone"}));
}

TEST(HorizonPrune, ABuildThatCannotBeRemovedStaysListed) {
  PruneFixture f;
  for (const char* tag : {"old", "n1", "n2", "n3"}) f.record(tag);
  ASSERT_TRUE(versions::write_installed_list(f.data, f.records));
  const fs::path old = versions::version_dir(f.data, "old");
  // Skipped where the flag cannot be set, for example without the right privilege or on a file
  // system that lacks it.
  if (!set_immutable(old, true)) GTEST_SKIP() << "no immutable flag here";
  testkit::RecordingReporter reporter;
  horizon::prune_old_builds(f.data, "n3", reporter);
  // The flag is cleared before the checks so TempDir can delete the folder afterwards.
  set_immutable(old, false);
  EXPECT_EQ(f.listed(), (std::vector<std::string>{"old", "n1", "n2", "n3"}));
  ASSERT_EQ(reporter.lines().size(), 1u);
  // The single line must start with the failure message; the reason after it is not checked.
  EXPECT_EQ(reporter.lines()[0].rfind("Старая сборка old не удалилась: ", 0), 0u) << reporter.lines()[0];
}

TEST(HorizonPrune, RemovesTagsKeepingOrder) {
  // Both "a" records go; the others keep their relative order.
  const std::vector<Installed> list = {{"a", "", "", "", 1}, {"b", "", "", "", 2}, {"a", "", "", "", 3}, {"c", "", "", "", 4}};
  const auto rest = horizon::remove_installed_tag(list, "a");
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].tag, "b");
  EXPECT_EQ(rest[1].tag, "c");
}

// The mirror's archive through the real download: one request, the bytes against the
// announced length on the way, and a download that does not match removed, not retried.
TEST(HorizonInstall, DownloadsTheMirrorArchiveOnceWithItsSize) {
  testkit::TempDir dir;
  const fs::path data = dir / "data";
  std::string client(300 * 1024, '\0');  // bytes that do not compress: a few reports long
  std::uint32_t x = 1;
  // A linear congruential generator whose top byte per step fills 300 KiB of data that does not
  // compress, so the download emits several progress reports.
  for (char& c : client) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  write_build_zip(dir / "release.zip", client);
  const std::string good = testkit::slurp(dir / "release.zip");
  testkit::FakeService mirror;
  const std::string url = mirror.url("/horizon-linux-x64.zip");
  BuildSource source{"github", url, util::sha256_hex(good), "Nightly · 15.03.2026", url};

  struct Case {
    testkit::Reply reply;
    std::string error;  // empty: installed
  };
  // The three cases share one data folder and run in order: bad bytes, a 404 and then the good
  // archive.
  const Case cases[] = {
      {testkit::Reply::bytes("tampered"), horizon::kDownloadMismatchText},
      {testkit::Reply::text("gone", 404), url + ": HTTP status 404 (ошибка запроса)"},
      {testkit::Reply::bytes(good), ""},
  };
  for (const Case& c : cases) {
    mirror.route("GET", "/horizon-linux-x64.zip", c.reply);
    const size_t asked = mirror.request_count("/horizon-linux-x64.zip");
    testkit::RecordingReporter reporter;
    auto installed = horizon::install_build(data, source, reporter, horizon::download_mirror_archive);
    // Each attempt makes exactly one request; a failed download is not retried.
    EXPECT_EQ(mirror.request_count("/horizon-linux-x64.zip"), asked + 1) << c.error;
    // The partial download file must never outlive an attempt, whether it failed or succeeded.
    EXPECT_FALSE(fs::exists(util::partial_path(horizon::download_cache_path(data))));
    if (!c.error.empty()) {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error(), c.error);
      EXPECT_FALSE(fs::exists(horizon::download_cache_path(data)));
      continue;
    }
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(testkit::slurp(horizon::download_cache_path(data)), good);
    std::vector<progress::ProgressEvent> downloading;
    for (const auto& e : reporter.events())
      if (e.title == "Скачивание Horizon") downloading.push_back(e);
    ASSERT_GE(downloading.size(), 2u);
    const std::string total = net::human_size(good.size());
    // Every reported detail ends with the full size, so the announced length is known from the
    // first report; the last report shows total / total.
    EXPECT_EQ(downloading.back().detail, total + " / " + total);
    // The last download report stops at 0.999 rather than 1.
    EXPECT_EQ(downloading.back().fraction, 0.999);
    for (const auto& e : downloading) EXPECT_TRUE(e.detail.ends_with(" / " + total)) << e.detail;
  }
}

// However the mirror's answer comes (no length and no end, a length beyond the limit, a small
// gzip body that inflates without end), the archive stops at its cap: nothing past it reaches
// the disk, and the partial file goes. The cap is small here; the real one is the unpack
// limit. (A watch cancels the download far past the cap, so a fault cannot fill the disk.)
TEST(HorizonMirrorDownload, StopsAtItsCap) {
  // By default a download may be as large as an unpack may produce.
  EXPECT_EQ(horizon::ArchiveDownload{}.max_bytes, archive::kMaxUnpackedSize);
  constexpr std::uint64_t kCap = 1 << 20;
  // Fills each requested chunk with NUL bytes, so the endless bodies cost no storage on the server
  // side.
  const auto zeros = [](std::uint64_t, char* out, size_t n) { std::fill(out, out + n, '\0'); };
  const std::string unsized = "размер больше 1048576 байт, а источник не назвал размер";
  struct Case {
    const char* name;
    testkit::Reply reply;
    std::string error;  // after "<url>: "
  };
  // A body of 10^15 bytes with no announced length, an announced 10^15 whose body is cut after 64
  // MiB, and 64 MiB of zeros sent gzip-compressed; the two unannounced cases share one message
  // that names the 1 MiB cap.
  const Case cases[] = {
      {"endless", testkit::Reply::generated(1000000000000000, zeros).unannounced(), unsized},
      {"huge length", testkit::Reply::generated(1000000000000000, zeros).truncated(64 << 20),
       "размер больше 1048576 байт: источник назвал 1000000000000000"},
      {"gzip bomb", testkit::Reply::bytes(testkit::gzip_of_zeros(64 << 20)).header("Content-Encoding", "gzip"), unsized},
  };
  testkit::TempDir dir;
  testkit::FakeService mirror;
  const std::string url = mirror.url("/horizon-linux-x64.zip");
  const fs::path cache = dir / "downloads/horizon-linux-x64.zip";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mirror.route("GET", "/horizon-linux-x64.zip", c.reply);
    testkit::RecordingReporter reporter;
    std::uintmax_t most_on_disk = 0;
    int reports = 0;
    // Samples the partial file's size at each report; on error file_size returns the largest
    // uintmax value, and multiplying by !ec turns that into 0; after 400 reports the download is
    // cancelled so the test still ends.
    reporter.on_report = [&](const progress::ProgressEvent&) {
      std::error_code ec;
      most_on_disk = std::max(most_on_disk, fs::file_size(util::partial_path(cache), ec) * !ec);
      if (++reports > 400) reporter.cancel = true;
    };
    // The checksum is 64 'a's, which the bytes will not match; the cap must be reached before any
    // checksum comparison.
    auto fetched = horizon::download_mirror_archive({url, cache, std::string(64, 'a'), kCap}, reporter);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), url + ": " + c.error);
    // The largest size ever seen on disk may not pass the cap.
    EXPECT_LE(most_on_disk, kCap);
    EXPECT_FALSE(fs::exists(util::partial_path(cache)));
    EXPECT_FALSE(fs::exists(cache));
  }
}

namespace {

// A build folder with the two files that make it one.
fs::path build_folder(const testkit::TempDir& dir) {
  // Makes a folder holding only horizon-client and a lock for Minecraft 26.3, the two files a
  // build needs.
  const fs::path folder = dir / "game-source";
  testkit::write_file(folder / "horizon-client", "client");
  testkit::write_file(folder / "research-lock.json", research_lock("26.3"));
  return folder;
}

// Like archive_source, but the checksum comes from the folder's horizon-client file.
BuildSource folder_source(const fs::path& folder) {
  return {"folder", folder.string(), *util::sha256_file(folder / "horizon-client"), "Локальная папка · 01.02.2026",
          std::nullopt};
}

// Cancelled once a file in the staging folder holds `after` bytes: the cancel comes while the
// copy is on its way.
struct CancelMidCopy : testkit::RecordingReporter {
  fs::path watched;
  std::uintmax_t after = 0;
  // Reports cancellation when the reporter's own flag is set or when file_size returns at least
  // `after` for the watched path.
  bool is_cancelled() const override {
    std::error_code ec;
    return RecordingReporter::is_cancelled() || fs::file_size(watched, ec) >= after;
  }
};

}  // namespace

// Only regular files are copied (links to them too, as in a real build): a pipe is never
// waited on, a device never read, and the error names the entry. The setup is cancelled
// even within one big file.
TEST(HorizonInstall, FolderCopyTakesOnlyFilesAndStopsWhenCancelled) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> add;
    const char* entry;  // the entry the error names
  };
  // A named pipe and a link to /dev/zero; copying either would block or read without end, so each
  // must be refused by name.
  const Case cases[] = {
      {"pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "assets/pipe").c_str(), 0600), 0); }, "assets/pipe"},
      {"link to a device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f / "assets/zero"); }, "assets/zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    const fs::path folder = build_folder(dir);
    fs::create_directories(folder / "assets");
    c.add(folder);
    testkit::RecordingReporter reporter;
    // Run on another thread with a 30-second limit so a copy blocked on the pipe fails the test
    // instead of hanging it.
    auto result = std::async(std::launch::async, [&] {
      return horizon::install_build(dir / "data", folder_source(folder), reporter, kNoFetch);
    });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Let a copy stuck on the pipe go (a writer that closes at once), so the failure ends.
      ::close(::open((folder / "assets/pipe").c_str(), O_WRONLY | O_NONBLOCK));
      reporter.cancel = true;
      result.get();
      ADD_FAILURE() << "the copy waited";
      continue;
    }
    auto installed = result.get();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), (folder / c.entry).string() + ": не обычный файл — такую папку сборки не скопировать");
    // Only the empty versions folder is left; the staging copy is gone.
    EXPECT_EQ(tree(dir / "data"), std::vector<std::string>{"versions"});
  }

  testkit::TempDir dir;
  const fs::path folder = build_folder(dir);
  fs::create_symlink("horizon-client", folder / "client-link");  // a link to a file of the build is copied
  {
    util::UniqueFd big(::open((folder / "big.bin").c_str(), O_WRONLY | O_CREAT, 0644));
    // A 256 MiB sparse file, so the copy is still running when cancellation comes.
    ASSERT_EQ(::ftruncate(big.get(), 256 << 20), 0);  // sparse: quick to read, slow to write
  }
  CancelMidCopy reporter;
  // The staging path uses the tag "local-" plus the first 10 digits of sha256("client"), because
  // the folder's checksum is its client file's checksum.
  reporter.watched = horizon::staging_dir(dir / "data", "local-" + util::sha256_hex("client").substr(0, 10)) / "big.bin";
  // Cancel once 1 MiB of big.bin has reached the staging folder.
  reporter.after = 1 << 20;
  auto installed = horizon::install_build(dir / "data", folder_source(folder), reporter, kNoFetch);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Отменено");
  // A cancelled copy leaves no staging folder and no record behind.
  EXPECT_EQ(tree(dir / "data"), std::vector<std::string>{"versions"});

  fs::remove(folder / "big.bin");
  testkit::RecordingReporter plain;
  installed = horizon::install_build(dir / "data", folder_source(folder), plain, kNoFetch);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(testkit::slurp(versions::version_dir(dir / "data", installed->tag) / "client-link"), "client");
  // Bounded as an unpack is (the cap is small here).
  auto capped = horizon::copy_build_folder(folder, dir / "staging", plain, 8);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "Папка сборки больше 8 байт");
}
