// The page compiled into the program: every file of the page directory, byte for byte, the
// script hashes the policy names, and how request paths and types are answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "shell/assets.h"
#include "util/digest.h"
#include "util/encoding.h"
#include "util/read_file.h"

namespace fs = std::filesystem;

namespace {

// Each pair of hex digits becomes one byte, for example ff becomes 255, and the 32 raw digest
// bytes are base64-encoded, the form used by CSP hash sources.
std::string sha256_base64(const std::string& data) {
  const std::string hex = util::sha256_hex(data);
  std::string raw;
  for (size_t i = 0; i < hex.size(); i += 2) raw += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return util::base64_encode(raw);
}

TEST(EmbeddedPage, HoldsEveryFileOfThePageByteForByte) {
  // The page directory comes from a build-time macro.
  const fs::path root = CUBREL_PAGE_DIR;
  std::set<std::string> on_disk;
  std::set<std::string> scripts;
  const shell::AssetTable table(shell::embedded_files());
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    // Paths are made relative to the root, with forward slashes and a leading slash, the form the
    // table is looked up by.
    const std::string path = "/" + fs::relative(item.path(), root).generic_string();
    on_disk.insert(path);
    const util::Result<std::string> read = util::read_file(item.path());
    ASSERT_TRUE(read) << read.error();
    const std::string& bytes = *read;
    // Only .js files feed the expected script hashes, computed from the bytes on disk.
    if (path.ends_with(".js")) scripts.insert(sha256_base64(bytes));
    const shell::EmbeddedFile* file = table.find(path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(shell::decompress(*file), bytes) << path;
  }
  std::set<std::string> embedded;
  for (const auto& file : shell::embedded_files()) embedded.insert(std::string(file.path));
  // Set equality catches embedded files that are missing as well as extra ones.
  EXPECT_EQ(embedded, on_disk);
  EXPECT_TRUE(std::is_sorted(shell::embedded_files().begin(), shell::embedded_files().end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));

  const auto hashes = shell::embedded_script_hashes();
  EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()), scripts);
  const std::string policy = shell::content_security_policy(hashes);
  // Each script's hash must appear in the policy as a quoted sha256 source.
  for (const std::string& hash : scripts) EXPECT_NE(policy.find("'sha256-" + hash + "'"), std::string::npos);
}

TEST(EmbeddedPage, AnswersUnknownPathsWithTheMarkup) {
  const shell::AssetTable table(shell::embedded_files());
  const shell::EmbeddedFile* index = table.find("/index.html");
  ASSERT_NE(index, nullptr);
  // Empty, directory, misspelled and dot-dot paths all fall back to index.html instead of failing.
  for (const char* path : {"", "/", "/no/such/page", "/index.htm", "/assets/", "/../index.html"})
    EXPECT_EQ(table.resolve(path), index) << path;
  // Each embedded path resolves to its own entry, not to a copy.
  for (const auto& file : shell::embedded_files()) EXPECT_EQ(table.resolve(file.path), &file);
}

TEST(EmbeddedPage, DamagedStreamIsNoAnswer) {
  const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
  // Undecodable bytes yield nullopt rather than partial output.
  EXPECT_EQ(shell::decompress({"/x", junk, 10}), std::nullopt);
  // A stream that decodes to fewer bytes than the table promises.
  const auto& first = shell::embedded_files().front();
  // The same valid stream with the promised size raised by one must also give nullopt.
  EXPECT_EQ(shell::decompress({first.path, first.brotli, first.size + 1}), std::nullopt);
}

TEST(EmbeddedPage, ContentTypesFollowTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/main-x.js", "text/javascript; charset=utf-8"},
      {"/assets/index-x.css", "text/css; charset=utf-8"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/logo.png", "image/png"},
      {"/north-swords.svg", "image/svg+xml"},
      {"/fonts/OFL.txt", "text/plain; charset=utf-8"},
      {"/LICENSE", ""},
      {"/dir.v2/file", ""},
  };
  // Paths without a known extension get an empty type, including one whose only dot is in a
  // directory name.
  for (const auto& [path, type] : cases) EXPECT_EQ(shell::content_type_for(path), type) << path;
}

TEST(EmbeddedPage, PolicyAllowsNoConnection) {
  const std::string_view hashes[] = {"AAA=", "BBB="};
  // Hashes are appended to script-src in the order given, and connect-src 'none' stops the page
  // from opening any connection.
  EXPECT_EQ(shell::content_security_policy(hashes),
            "default-src 'self'; img-src 'self' data: cubrel: https:; style-src 'self' 'unsafe-inline'; "
            "connect-src 'none'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
}

}  // namespace
