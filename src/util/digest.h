// SHA-1, SHA-256 and MD5 of bytes and files, as lowercase hexadecimal text.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace util {

enum class DigestKind { Sha1, Sha256, Md5 };

// An incremental digest; feed it bytes and take the hex text once.
class Digest {
 public:
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;

  void update(std::string_view bytes);
  void update(const void* data, size_t size);
  std::string hex();  // ends the digest

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string md5_hex(std::string_view bytes);

// Reads up to `size` bytes of an open file, as read(2) does. The file digests read with
// read(2); a test puts a slower reader here.
using ReadBytes = std::function<ssize_t(int fd, void* buffer, size_t size)>;

struct FileDigestOptions {
  bool follow_links = true;    // false: a symbolic link at the path counts as no file
  std::function<bool()> stop;  // asked before each block; true ends the digest with nothing
  ReadBytes read;              // read(2) when empty
};

// The digest of the regular file at `path` (opened as util/regular_file.h says, so a pipe or
// a device never holds it up), streamed through one buffer of at most 256 KiB; nothing when
// it is no regular file, cannot be opened or read, or `stop` asked.
std::optional<std::string> file_digest(DigestKind kind, const std::filesystem::path& path,
                                       const FileDigestOptions& options = {});
std::optional<std::string> sha1_file(const std::filesystem::path& path);
std::optional<std::string> sha256_file(const std::filesystem::path& path);

// Starts OpenSSL (the digests here, the signature check, TLS under the HTTP client) without
// the tables of its error texts, which it otherwise builds at its first use: about 0.5 MiB.
// The launcher never shows them; every failure reaches the player as its own sentence. Call
// once, before anything in the process uses OpenSSL.
void start_openssl();

}  // namespace util
