#include "util/append_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testkit::TempDir;

namespace {

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

// A log past its size moves aside once, the older part before it goes: the two files never
// hold much more than twice the size, however many lines come.
TEST(AppendLine, AFullLogMovesAsideAndOnlyOneOlderFileIsKept) {
  TempDir dir;
  const fs::path log = dir / "launcher.log", older = dir / "launcher.log.1";
  util::append_line(log, "первая");
  EXPECT_EQ(testkit::slurp(log), "первая\n");
  const std::string full(util::kMaxLogBytes - 2, 'a');  // with "x\n" below: the size exactly
  write_file(log, full);
  util::append_line(log, "x");
  EXPECT_EQ(fs::file_size(log), util::kMaxLogBytes);
  EXPECT_FALSE(fs::exists(older));
  util::append_line(log, "после");
  EXPECT_EQ(testkit::slurp(log), "после\n");
  EXPECT_EQ(testkit::slurp(older), full + "x\n");

  write_file(log, std::string(util::kMaxLogBytes, 'b'));
  util::append_line(log, "ещё");
  EXPECT_EQ(testkit::slurp(log), "ещё\n");
  EXPECT_EQ(testkit::slurp(older), std::string(util::kMaxLogBytes, 'b'));
  EXPECT_FALSE(fs::exists(dir / "launcher.log.2"));
}

// Whatever is at the log's name but a file of its own is never written: a link to another
// file, another file's hard link, a pipe (opened without a reader, it would block).
TEST(AppendLine, NeverWritesThroughALinkNorIntoAPipe) {
  TempDir dir;
  const fs::path other = dir / "other.txt", log = dir / "launcher.log";
  write_file(other, "чужой файл\n");
  const auto place = [&](const char* what) {
    fs::remove(log);
    if (std::string(what) == "symbolic link") fs::create_symlink(other, log);
    else if (std::string(what) == "dangling link") fs::create_symlink(dir / "nowhere", log);
    else if (std::string(what) == "hard link") fs::create_hard_link(other, log);
    else ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  };
  for (const char* what : {"symbolic link", "dangling link", "hard link", "pipe"}) {
    place(what);
    util::append_line(log, "строка");
    EXPECT_EQ(testkit::slurp(other), "чужой файл\n") << what;
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << what;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log))) << what;
    EXPECT_EQ(testkit::slurp(log), "строка\n") << what;
  }
}
