// SHA-1, SHA-256 and MD5 of bytes and files, as lowercase hexadecimal text.
#pragma once

#include <filesystem>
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

// Streamed through one 256 KiB buffer; nothing when the file cannot be opened or read.
std::optional<std::string> sha1_file(const std::filesystem::path& path);
std::optional<std::string> sha256_file(const std::filesystem::path& path);

// Starts OpenSSL (the digests here, the signature check, TLS under the HTTP client) without
// the tables of its error texts, which it otherwise builds at its first use: about 0.5 MiB.
// The launcher never shows them; every failure reaches the player as its own sentence. Call
// once, before anything in the process uses OpenSSL.
void start_openssl();

}  // namespace util
