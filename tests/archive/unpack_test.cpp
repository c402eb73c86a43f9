#include "archive/unpack.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "support/recording_reporter.h"
#include "support/temp_dir.h"
#include "support/zip_maker.h"

namespace fs = std::filesystem;
using testkit::RawZipEntry;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

fs::path write_zip(const testkit::TempDir& dir, const std::vector<RawZipEntry>& entries) {
  const fs::path path = dir / "build.zip";
  testkit::write_file(path, testkit::raw_zip(entries));
  return path;
}

// Every file below `root` that is left half-written.
std::vector<fs::path> partial_files(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() == ".partial") found.push_back(entry.path());
  }
  return found;
}

// A reporter whose cancel flag goes up after it has been asked `after` times, so that a
// cancel lands while entries are still being written.
class CancelsAfter : public testkit::RecordingReporter {
 public:
  explicit CancelsAfter(int after) : left_(after) {}
  bool is_cancelled() const override { return left_.fetch_sub(1) <= 0; }

 private:
  mutable std::atomic<int> left_;
};

std::vector<archive::CheckedEntry> named(const std::vector<std::string>& names) {
  std::vector<archive::CheckedEntry> entries;
  for (const auto& n : names) entries.push_back({entries.size(), n, 0, std::nullopt});
  return entries;
}

}  // namespace

// The limits hold at their edges; entries here declare sizes their data does not have, so
// only the checks run (nothing is written by `check_archive`).
TEST(HorizonArchive, LimitsHoldExactlyAtTheirEdges) {
  testkit::TempDir dir;
  const auto declaring = [](std::vector<std::uint64_t> sizes) {
    std::vector<RawZipEntry> entries;
    for (auto size : sizes) entries.push_back({"f" + std::to_string(entries.size()), "x", size});
    return entries;
  };
  struct Case {
    const char* what;
    std::vector<RawZipEntry> entries;
    const char* refusal;  // nullptr: passes
  };
  const std::vector<Case> cases = {
      {"one entry of 1 GiB", declaring({kGiB}), nullptr},
      {"one entry of 1 GiB + 1", declaring({kGiB + 1}), archive::kEntryTooLargeText},
      {"4 GiB in all", declaring({kGiB, kGiB, kGiB, kGiB}), nullptr},
      {"4 GiB + 1 in all", declaring({kGiB, kGiB, kGiB, kGiB, 1}), archive::kUnpackedTooLargeText},
      {"100,000 entries", std::vector<RawZipEntry>(100'000, RawZipEntry{"d/", ""}), nullptr},
      {"100,001 entries", std::vector<RawZipEntry>(100'001, RawZipEntry{"d/", ""}), archive::kTooManyEntriesText},
  };
  for (const auto& c : cases) {
    auto checked = archive::check_archive(write_zip(dir, c.entries));
    if (c.refusal) {
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error(), c.refusal) << c.what;
    } else {
      ASSERT_TRUE(checked) << c.what << ": " << checked.error();
      EXPECT_EQ(checked->entries().size(), c.entries.size()) << c.what;
    }
  }
}

// A name is judged on its stored bytes: libzip shows a NUL as a blank, so "dir\0/x" would
// otherwise pass as "dir /x".
TEST(HorizonArchive, RefusesUnsafeNamesAndLinks) {
  testkit::TempDir dir;
  const std::vector<std::pair<RawZipEntry, std::string>> cases = {
      {{"../escape", "x"}, archive::kUnsafeEntryText},
      {{"a/../../escape", "x"}, archive::kUnsafeEntryText},
      {{"/etc/escape", "x"}, archive::kUnsafeEntryText},
      {{std::string("dir\0/x", 6), "x"}, archive::kUnsafeEntryText},
      {{std::string("horizon-client\0.txt", 19), "x"}, archive::kUnsafeEntryText},
      {{"a/../b", "x"}, "Небезопасный путь \"a/../b\" в манифесте"},
      {{"a\\b", "x"}, "Небезопасный путь \"a\\\\b\" в манифесте"},
      {{"C:evil", "x"}, "Небезопасный путь \"C:evil\" в манифесте"},
      {{"assets/link", "../../../etc", std::nullopt, 0120777}, archive::kLinkEntryText},
  };
  for (const auto& [entry, refusal] : cases) {
    auto checked = archive::check_archive(write_zip(dir, {{"horizon-client", "ok"}, entry}));
    ASSERT_FALSE(checked) << entry.name;
    EXPECT_EQ(checked.error(), refusal) << entry.name;
  }
  EXPECT_TRUE(archive::check_archive(write_zip(dir, {{"a/./b", "x"}, {"dir /x", "y"}})));
}

TEST(HorizonArchive, TopFolderIsLeftOutOnlyWhenEverythingLiesInIt) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"horizon-linux-x64/", "horizon-linux-x64/horizon-client", "horizon-linux-x64/assets/a"}, "horizon-linux-x64"},
      {{"top/a", "top/b"}, "top"},
      {{"horizon-client", "research-lock.json"}, ""},
      {{"horizon-client"}, ""},  // one file and nothing nested
      {{"top/"}, ""},
      {{"top/a", "other/b"}, ""},
      {{"top/a", "top"}, "top"},
  };
  for (const auto& [names, top] : cases) EXPECT_EQ(archive::common_top_folder(named(names)), top) << names.front();
}

TEST(HorizonArchive, UnpacksWithModesAndWithoutTheTopFolder) {
  testkit::TempDir dir;
  const fs::path archive = dir / "build.zip";
  {
    testkit::ZipWriter zip(archive);
    zip.add_directory("horizon-linux-x64/");
    zip.add_file("horizon-linux-x64/horizon-client", "client", 0100644);
    zip.add_file("horizon-linux-x64/horizon-prepare", "prepare", std::nullopt);  // no bits stored
    zip.add_file("horizon-linux-x64/notes.txt", "notes", 0100600);
    zip.add_file("horizon-linux-x64/assets/deep/a.bin", std::string(300'000, 'a'), 0100640);
    zip.add_file("horizon-linux-x64/assets/b.bin", "b", std::nullopt);
    zip.add_directory("horizon-linux-x64/assets/empty/");
  }
  testkit::RecordingReporter reporter;
  const fs::path staging = dir / "staging";
  ASSERT_TRUE(archive::unpack_archive(archive, staging, reporter));

  const auto mode = [&](const char* name) { return fs::status(staging / name).permissions() & fs::perms::all; };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(testkit::slurp(staging / "horizon-client"), "client");
  EXPECT_EQ(mode("horizon-client"), fs::perms(0755));
  EXPECT_EQ(mode("horizon-prepare"), fs::perms(0755));
  EXPECT_EQ(mode("notes.txt"), fs::perms(0600));
  EXPECT_EQ(testkit::slurp(staging / "assets/deep/a.bin"), std::string(300'000, 'a'));
  EXPECT_EQ(mode("assets/deep/a.bin"), fs::perms(0640));
  EXPECT_EQ(mode("assets/b.bin"), fs::perms(0666 & ~mask));  // as created
  EXPECT_TRUE(fs::is_directory(staging / "assets/empty"));
  EXPECT_FALSE(fs::exists(staging / "horizon-linux-x64"));
  for (const auto& entry : fs::recursive_directory_iterator(staging)) {
    EXPECT_NE(entry.path().extension(), ".partial") << entry.path();
  }
  const auto details = reporter.details();
  EXPECT_EQ(details, (std::vector<std::string>{"Распаковка: 1 из 7", "Распаковка: 7 из 7"}));
  EXPECT_NEAR(reporter.events().back().fraction.value_or(0), 0.999, 1e-9);
}

// What the reader cannot vouch for while a file is written: more bytes than declared, a
// CRC that does not match. The partial file goes with the failure.
TEST(HorizonArchive, RefusesEntriesThatBreakTheirDeclarationWhileWritten) {
  testkit::TempDir dir;
  const std::vector<std::pair<RawZipEntry, std::string>> cases = {
      {{"long.bin", std::string(200'000, 'z'), 5}, archive::kEntryOverrunText},
      {{"crc.bin", "payload", std::nullopt, 0100644, 0x12345678}, "Архив повреждён: не сошлась контрольная сумма файла"},
  };
  for (const auto& [entry, refusal] : cases) {
    const fs::path staging = dir / ("staging-" + entry.name);
    testkit::RecordingReporter reporter;
    auto status = archive::unpack_archive(write_zip(dir, {entry}), staging, reporter);
    ASSERT_FALSE(status) << entry.name;
    EXPECT_EQ(status.error(), refusal) << entry.name;
    EXPECT_TRUE(fs::is_empty(staging)) << entry.name;
  }
}

TEST(HorizonArchive, NeverWritesThroughALink) {
  testkit::TempDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  const fs::path archive = write_zip(dir, {{"assets/x", "x"}, {"horizon-client", "c"}});
  testkit::RecordingReporter reporter;

  // A link already in the staging folder on the way to an entry.
  const fs::path staging = dir / "staging";
  fs::create_directories(staging);
  fs::create_directory_symlink(outside, staging / "assets");
  auto status = archive::unpack_archive(archive, staging, reporter);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), archive::kThroughLinkText);

  // The staging folder itself a link.
  fs::create_directory_symlink(outside, dir / "linked");
  status = archive::unpack_archive(archive, dir / "linked", reporter);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), archive::kStagingLinkText);
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(HorizonArchive, StopsWhenCancelled) {
  testkit::TempDir dir;
  testkit::RecordingReporter reporter;
  reporter.cancel = true;
  auto status = archive::unpack_archive(write_zip(dir, {{"horizon-client", "c"}}), dir / "staging", reporter);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.kind(), util::ErrorKind::Cancelled);
  EXPECT_TRUE(fs::is_empty(dir / "staging"));
}

TEST(HorizonArchive, ReportsAnUnreadableArchiveWithItsPath) {
  testkit::TempDir dir;
  auto missing = archive::check_archive(dir / "missing.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "missing.zip").string() + ": " + std::strerror(ENOENT));
  testkit::write_file(dir / "text.zip", "not a zip at all, just words");
  auto text = archive::check_archive(dir / "text.zip");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), (dir / "text.zip").string() + ": Файл не является ZIP-архивом");
}

// Enough entries for several extracting threads: every file arrives whole, and progress
// still counts up in steps of 16 to the last entry.
TEST(HorizonArchive, UnpacksManyEntriesSideBySide) {
  testkit::TempDir dir;
  const fs::path archive = dir / "build.zip";
  std::map<std::string, std::string> files;
  {
    testkit::ZipWriter zip(archive);
    zip.add_directory("horizon-linux-x64/");
    for (int i = 0; i < 300; ++i) {
      const std::string name = "assets/" + std::to_string(i % 7) + "/" + std::to_string(i) + ".bin";
      std::string bytes;
      for (int k = 0; k < i * 97; ++k) bytes += static_cast<char>('a' + (i * 31 + k * 7) % 26);
      files[name] = bytes;
      zip.add_file("horizon-linux-x64/" + name, std::move(bytes));
    }
  }
  testkit::RecordingReporter reporter;
  const fs::path staging = dir / "staging";
  ASSERT_TRUE(archive::unpack_archive(archive, staging, reporter));

  for (const auto& [name, bytes] : files) EXPECT_EQ(testkit::slurp(staging / name), bytes) << name;
  EXPECT_TRUE(partial_files(staging).empty());
  std::vector<std::string> expected;
  for (int done = 1; done < 301; done += 16) expected.push_back("Распаковка: " + std::to_string(done) + " из 301");
  expected.push_back("Распаковка: 301 из 301");
  EXPECT_EQ(reporter.details(), expected);
}

// One bad entry among many, or a cancel while they are written, ends the unpack with that
// answer, and no half-written file stays behind.
TEST(HorizonArchive, AFailureAmongManyEntriesEndsTheUnpack) {
  testkit::TempDir dir;
  std::vector<RawZipEntry> entries;
  for (int i = 0; i < 200; ++i) entries.push_back({"f/" + std::to_string(i), std::string(20'000 + i, 'x')});
  std::vector<RawZipEntry> with_bad_crc = entries;
  with_bad_crc[100].crc = 0x12345678;
  const fs::path good = write_zip(dir, entries);
  const fs::path bad = dir / "bad.zip";
  testkit::write_file(bad, testkit::raw_zip(with_bad_crc));

  testkit::RecordingReporter plain;
  auto status = archive::unpack_archive(bad, dir / "staging-crc", plain);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Архив повреждён: не сошлась контрольная сумма файла");
  EXPECT_TRUE(partial_files(dir / "staging-crc").empty());

  CancelsAfter cancelling(50);
  status = archive::unpack_archive(good, dir / "staging-cancel", cancelling);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.kind(), util::ErrorKind::Cancelled);
  EXPECT_TRUE(partial_files(dir / "staging-cancel").empty());
}

// Entries that land on one path are written in archive order, so the last one stays.
TEST(HorizonArchive, EntriesForOnePathKeepTheArchiveOrder) {
  testkit::TempDir dir;
  std::vector<RawZipEntry> entries = {{"horizon-client", "c"}};
  for (int i = 0; i < 10; ++i) {  // a long first one, still being written when the second comes
    entries.push_back({"d/" + std::to_string(i), "first " + std::to_string(i) + std::string(1 << 20, '1')});
    entries.push_back({"d/" + std::to_string(i), "second " + std::to_string(i)});
  }
  testkit::RecordingReporter reporter;
  const fs::path staging = dir / "staging";
  auto status = archive::unpack_archive(write_zip(dir, entries), staging, reporter);
  ASSERT_TRUE(status) << status.error();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(testkit::slurp(staging / "d" / std::to_string(i)), "second " + std::to_string(i));
  }
}

// Entries whose paths meet on a folder (a file, or its ".partial" work file, named like a
// folder of another entry) keep the archive order; a failure reported is always the one of
// the lowest entry that fails, as one pass in order meets it.
TEST(HorizonArchive, PathsThatMeetOnAFolderAndFailuresKeepTheArchiveOrder) {
  testkit::TempDir dir;
  const std::string big(4 << 20, 'b');  // still being written while later entries come
  struct Case {
    std::vector<RawZipEntry> entries;
    std::string error;                 // empty: unpacked
    std::vector<std::string> present;  // files unpacked
  };
  const std::vector<Case> cases = {
      {{{"x", big}, {"x.partial/y", "y"}}, "", {"x", "x.partial/y"}},
      {{{"x", big}, {"X.PARTIAL/y", "y"}}, "", {"x", "X.PARTIAL/y"}},
      {{{"a", big}, {"a/b", "b"}, {"z", "z"}}, std::strerror(ENOTDIR), {"a"}},
      {{{"big.bin", big, std::nullopt, 0100644, 0x12345678}, {"f1", "1"}, {"f2", "2"}, {"over.bin", std::string(100'000, 'o'), 5}},
       "Архив повреждён: не сошлась контрольная сумма файла", {}},
  };
  for (int round = 0; round < 5; ++round) {
    for (size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[k];
      const fs::path staging = dir / ("staging-" + std::to_string(round) + "-" + std::to_string(k));
      testkit::RecordingReporter reporter;
      auto status = archive::unpack_archive(write_zip(dir, c.entries), staging, reporter);
      EXPECT_EQ(status ? "" : status.error(), c.error) << k;
      for (const std::string& name : c.present) EXPECT_TRUE(fs::is_regular_file(staging / name)) << k << " " << name;
    }
  }
}

// A system out of room for another thread's stack: the unpack answers an error text, and the
// launcher goes on (a thread left unjoined would end the whole program).
TEST(HorizonArchive, ThreadsThatCannotStartAreAnError) {
  struct rlimit stack {};
  ASSERT_EQ(::getrlimit(RLIMIT_STACK, &stack), 0);
  if (stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur < (8u << 20)) GTEST_SKIP() << "thread stacks too small to shut out";
  testkit::TempDir dir;
  const fs::path archive = write_zip(dir, {{"a", "a"}, {"b", "b"}});
  // Runs in a child process of its own, where the limit stays.
  auto unpack_without_room = [&] {
    auto checked = archive::check_archive(archive);
    if (!checked) std::_Exit(2);
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    // Room for the unpack's own buffers, none for a thread's stack.
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (4u << 20);
    const struct rlimit space {limit, limit};
    if (::setrlimit(RLIMIT_AS, &space) != 0) std::_Exit(3);
    testkit::RecordingReporter reporter;
    auto status = archive::unpack_checked(*checked, dir / "staging", reporter);
    std::_Exit(!status && status.error().starts_with("Не удалось запустить поток: ") ? 0 : 1);
  };
  EXPECT_EXIT(unpack_without_room(), ::testing::ExitedWithCode(0), "");
}
