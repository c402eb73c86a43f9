#include "util/digest.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using testkit::TempDir;

TEST(Digest, KnownValuesOfBytesAndFiles) {
  EXPECT_EQ(util::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(util::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(util::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");

  TempDir dir;
  testkit::write_file(dir / "empty", "");
  EXPECT_EQ(util::sha256_file(dir / "empty"), util::sha256_hex(""));
  EXPECT_EQ(util::sha256_file(dir / "missing"), std::nullopt);
  EXPECT_EQ(util::sha1_file(dir.path()), std::nullopt);  // a directory cannot be read

  // Longer than one 256 KiB block, so the streaming path joins blocks correctly.
  std::string big(600 * 1024 + 7, 'x');
  testkit::write_file(dir / "big", big);
  EXPECT_EQ(util::sha1_file(dir / "big"), util::sha1_hex(big));
}
