// The start's clean-up of what an interrupted update left beside the program, in a folder the
// system cannot read to its end (a failing disk, a network share that drops): the clean-up
// runs inside GTK's start of the window, where a thrown error would end the program.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "app_update/package.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The folder whose reading fails, with EIO, once it has given so many names ("." and ".."
// not counted). Set and cleared by the test's own thread around one call.
struct ReadFault {
  dev_t device = 0;
  ino_t inode = 0;
  int names_left = 0;
  int failed = 0;  // reads that failed
};
std::optional<ReadFault> read_fault;

bool is_dot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

// The C library's readdir, failing as `read_fault` says for its folder.
extern "C" dirent* readdir(DIR* dir) {
  using Readdir = dirent* (*)(DIR*);
  static const auto next = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
  struct stat st {};
  if (read_fault && ::fstat(::dirfd(dir), &st) == 0 && st.st_dev == read_fault->device &&
      st.st_ino == read_fault->inode) {
    if (read_fault->names_left == 0) {
      ++read_fault->failed;
      errno = EIO;
      return nullptr;
    }
    dirent* entry = next(dir);
    if (entry && !is_dot(entry->d_name)) --read_fault->names_left;
    return entry;
  }
  return next(dir);
}

namespace {

TEST(Leftovers, AFolderThatCannotBeReadToItsEndNeverStopsTheStart) {
  const std::string scratch[] = {".cubrel-update-aaaaaaaaaaaa", ".cubrel-update-bbbbbbbbbbbb",
                                 ".cubrel-update-cccccccccccc"};
  struct Case {
    const char* what;
    std::optional<int> fails_after;  // names read before the fault; none: read to its end
  };
  const Case cases[] = {
      {"read to its end", std::nullopt},
      {"fails at its first name", 0},
      {"fails after one name", 1},
      {"fails after two names", 2},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    const fs::path program = dir / "cubrel";
    testkit::write_file(program, "program");
    testkit::write_file(dir / "notes.txt", "not ours");
    for (const std::string& name : scratch) testkit::write_file(dir / name, "left");
    struct stat st {};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    if (c.fails_after) read_fault = ReadFault{st.st_dev, st.st_ino, *c.fails_after};
    EXPECT_NO_THROW(app_update::remove_leftovers(program)) << c.what;
    const int failed = read_fault ? read_fault->failed : 0;
    read_fault.reset();
    if (c.fails_after) EXPECT_EQ(failed, 1) << c.what << ": the read failed " << failed << " times";
    std::size_t left = 0;
    for (const std::string& name : scratch) left += fs::exists(dir / name);
    if (!c.fails_after) EXPECT_EQ(left, 0u);
    EXPECT_EQ(testkit::slurp(program), "program") << c.what;
    EXPECT_EQ(testkit::slurp(dir / "notes.txt"), "not ours") << c.what;
  }
}

}  // namespace
