/*
 * Tests how the data directory is chosen from three inputs, given to DataDirInputs in the order
 * home value, executable directory and support directory. A non-empty home value is returned
 * exactly as given. Otherwise a regular file named portable.txt beside the executable selects a
 * "data" folder there. Failing both, a fixed folder under the support directory is used, and an
 * older folder is moved into its place only when the new one does not exist yet.
 */
#include "lib/data_dir.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::write_file;

TEST(DataDir, CubrelHomeWinsUnchangedEvenWhenRelative) {
  TempDir exe;
  write_file(exe / "portable.txt", "");
  // The home value wins even though a portable marker is present and the support directory does
  // not exist, so neither of them is looked at.
  lib::DataDirInputs in{"rel/home", exe.path(), "/nonexistent"};
  EXPECT_EQ(lib::resolve_data_dir_from(in), fs::path("rel/home"));
}

TEST(DataDir, EmptyCubrelHomeCountsAsUnset) {
  TempDir exe, support;
  lib::DataDirInputs in{"", exe.path(), support.path()};
  EXPECT_EQ(lib::resolve_data_dir_from(in), support / "Cubrel");
  write_file(exe / "portable.txt", "");
  EXPECT_EQ(lib::resolve_data_dir_from(in), exe / "data");
}

TEST(DataDir, PortableMarkerMustBeARegularFile) {
  TempDir exe, support;
  // A directory with the marker's name does not count as the marker.
  fs::create_directory(exe / "portable.txt");
  lib::DataDirInputs in{std::nullopt, exe.path(), support.path()};
  EXPECT_EQ(lib::resolve_data_dir_from(in), support / "Cubrel");

  fs::remove(exe / "portable.txt");
  write_file(exe / "portable.txt", "");
  EXPECT_EQ(lib::resolve_data_dir_from(in), exe / "data");
}

TEST(DataDir, LegacyFolderMovesOnlyWhenTheNewOneIsMissing) {
  TempDir support;
  write_file(support / "Quillmoor/settings.json", "{}");
  // No executable directory is given, so only the support-directory rule applies.
  lib::DataDirInputs in{std::nullopt, std::nullopt, support.path()};

  EXPECT_EQ(lib::resolve_data_dir_from(in), support / "Cubrel");
  EXPECT_TRUE(fs::exists(support / "Cubrel/settings.json"));
  EXPECT_FALSE(fs::exists(support / "Quillmoor"));

  // With both folders present nothing is moved or merged, and the old folder keeps its file.
  write_file(support / "Quillmoor/old.txt", "x");  // both exist now: nothing moves
  EXPECT_EQ(lib::resolve_data_dir_from(in), support / "Cubrel");
  EXPECT_TRUE(fs::exists(support / "Quillmoor/old.txt"));
  EXPECT_FALSE(fs::exists(support / "Cubrel/old.txt"));
}
