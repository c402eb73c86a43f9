#include "util/digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A pipe, a socket or a device where a file was expected is never opened so that it could
// wait: a pipe without a writer would hold the open (and every read) for ever.
TEST(Digest, OnlyRegularFilesAreRead) {
  TempDir dir;
  testkit::write_file(dir / "file", "abc");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("file", dir / "link");
  std::filesystem::create_symlink("pipe", dir / "link-to-pipe");
  std::filesystem::create_symlink("gone", dir / "dangling");
  const std::string abc = util::sha1_hex("abc");
  EXPECT_EQ(util::sha1_file(dir / "pipe"), std::nullopt);
  EXPECT_EQ(util::sha1_file(dir / "link-to-pipe"), std::nullopt);
  EXPECT_EQ(util::sha1_file(dir / "dangling"), std::nullopt);
  EXPECT_EQ(util::sha1_file("/dev/null"), std::nullopt);
  EXPECT_EQ(util::sha1_file(dir / "link"), abc);  // links are followed unless asked otherwise
  util::FileDigestOptions own;
  own.follow_links = false;
  EXPECT_EQ(util::file_digest(util::DigestKind::Sha1, dir / "link", own), std::nullopt);
  EXPECT_EQ(util::file_digest(util::DigestKind::Sha1, dir / "file", own), abc);
}

// The stop is asked before every block, so a long file ends one block after it is asked.
TEST(Digest, StopEndsTheReadBeforeTheNextBlock) {
  TempDir dir;
  testkit::write_file(dir / "big", std::string(5 * 256 * 1024, 'b'));
  int reads = 0;
  util::FileDigestOptions options;
  options.read = [&reads](int fd, void* buffer, size_t size) {
    ++reads;
    return ::read(fd, buffer, size);
  };
  options.stop = [&reads] { return reads == 2; };
  EXPECT_EQ(util::file_digest(util::DigestKind::Sha1, dir / "big", options), std::nullopt);
  EXPECT_EQ(reads, 2);
  options.stop = {};
  reads = 0;
  EXPECT_EQ(util::file_digest(util::DigestKind::Sha1, dir / "big", options), util::sha1_hex(std::string(5 * 256 * 1024, 'b')));
  EXPECT_EQ(reads, 6);  // five full blocks and the end
}
