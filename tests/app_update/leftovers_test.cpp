// The start's clean-up of what an interrupted update left beside the program, in a folder the
// system cannot read to its end (a failing disk, a network share that drops): the clean-up
// runs inside GTK's start of the window, where a thrown error would end the program.
#include <gtest/gtest.h>

#include <optional>

#include "app_update/package.h"
#include "support/read_fault.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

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
    std::optional<testkit::ReadFault> fault;
    if (c.fails_after) fault.emplace(dir.path(), *c.fails_after);
    EXPECT_NO_THROW(app_update::remove_leftovers(program)) << c.what;
    if (fault) EXPECT_EQ(fault->failed(), 1) << c.what << ": the read failed " << fault->failed() << " times";
    fault.reset();
    std::size_t left = 0;
    for (const std::string& name : scratch) left += fs::exists(dir / name);
    if (!c.fails_after) EXPECT_EQ(left, 0u);
    EXPECT_EQ(testkit::slurp(program), "program") << c.what;
    EXPECT_EQ(testkit::slurp(dir / "notes.txt"), "not ours") << c.what;
  }
}

}  // namespace
