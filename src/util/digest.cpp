/*
 * Hex digests of bytes and files come from an OpenSSL EVP context inside Digest, whose Ctx frees
 * the context when the Digest goes. The *_hex helpers hash bytes held in memory. file_digest opens
 * a regular file through open_regular and sizes one buffer from fstat. It then feeds the digest
 * block by block, through the caller's read hook when one is given, and asks the stop hook before
 * each block. Finished digests become text through hex_lower.
 */
#include "util/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "util/encoding.h"
#include "util/regular_file.h"
#include "util/unique_fd.h"

namespace util {

struct Digest::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {
// The switch covers each DigestKind; the trailing return serves a value outside the enum made from
// an integer.
const EVP_MD* algorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha1: return EVP_sha1();
    case DigestKind::Sha256: return EVP_sha256();
    case DigestKind::Md5: return EVP_md5();
  }
  return EVP_sha256();
}
}  // namespace

// A failure either to make or to initialise the context is thrown as bad_alloc.
Digest::Digest(DigestKind kind) : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, algorithm(kind), nullptr) != 1)
    throw std::bad_alloc();
}
Digest::~Digest() = default;
// A moved-from Digest holds a null ctx_, so it must not be updated or finished.
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const void* data, size_t size) { EVP_DigestUpdate(ctx_->md, data, size); }
void Digest::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

std::string Digest::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // len comes back as 20, 32 or 16 bytes for SHA-1, SHA-256 and MD5, giving 40, 64 or 32 hex
  // characters.
  EVP_DigestFinal_ex(ctx_->md, out, &len);
  return hex_lower(std::span<const unsigned char>(out, len));
}

namespace {
std::string digest_bytes(DigestKind kind, std::string_view bytes) {
  Digest d(kind);
  d.update(bytes);
  return d.hex();
}
}  // namespace

std::optional<std::string> file_digest(DigestKind kind, const std::filesystem::path& path,
                                       const FileDigestOptions& options) {
  UniqueFd fd = open_regular(path, options.follow_links);
  if (!fd) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  // Most files checked are small: a buffer of their size (one more byte sees the end at
  // once) costs less than the whole block.
  constexpr off_t kBlock = 256 * 1024;
  // Example: a 1,000-byte file gets a 4,096-byte buffer; a 10,000-byte file gets 10,001, so its
  // second read returns 0 at once; a 1 MiB file is read in 256 KiB blocks.
  const size_t block = static_cast<size_t>(std::clamp<off_t>(st.st_size + 1, 4096, kBlock));
  std::unique_ptr<char[]> buf(new char[block]);
  Digest d(kind);
  for (;;) {
    // stop is asked before every read, the final zero-length one included.
    if (options.stop && options.stop()) return std::nullopt;
    const ssize_t n = options.read ? options.read(fd.get(), buf.get(), block) : ::read(fd.get(), buf.get(), block);
    if (n < 0) return std::nullopt;  // an interrupted read counts as a read error
    if (n == 0) break;
    d.update(buf.get(), static_cast<size_t>(n));
  }
  return d.hex();
}

std::string sha1_hex(std::string_view bytes) { return digest_bytes(DigestKind::Sha1, bytes); }
std::string sha256_hex(std::string_view bytes) { return digest_bytes(DigestKind::Sha256, bytes); }
std::string md5_hex(std::string_view bytes) { return digest_bytes(DigestKind::Md5, bytes); }

std::optional<std::string> sha1_file(const std::filesystem::path& path) {
  return file_digest(DigestKind::Sha1, path);
}
std::optional<std::string> sha256_file(const std::filesystem::path& path) {
  return file_digest(DigestKind::Sha256, path);
}

void start_openssl() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr); }

}  // namespace util
