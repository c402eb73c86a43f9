#include "util/digest.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "util/encoding.h"
#include "util/unique_fd.h"

namespace util {

struct Digest::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {
const EVP_MD* algorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha1: return EVP_sha1();
    case DigestKind::Sha256: return EVP_sha256();
    case DigestKind::Md5: return EVP_md5();
  }
  return EVP_sha256();
}
}  // namespace

Digest::Digest(DigestKind kind) : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, algorithm(kind), nullptr) != 1)
    throw std::bad_alloc();
}
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const void* data, size_t size) { EVP_DigestUpdate(ctx_->md, data, size); }
void Digest::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

std::string Digest::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, out, &len);
  return hex_lower(std::span<const unsigned char>(out, len));
}

namespace {
std::string digest_bytes(DigestKind kind, std::string_view bytes) {
  Digest d(kind);
  d.update(bytes);
  return d.hex();
}

std::optional<std::string> digest_file(DigestKind kind, const std::filesystem::path& path) {
  constexpr size_t kBlock = 256 * 1024;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  Digest d(kind);
  std::vector<char> buf(kBlock);
  bool failed = false;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {  // an interrupted read counts as a read error
      failed = true;
      break;
    }
    if (n == 0) break;
    d.update(buf.data(), static_cast<size_t>(n));
  }
  if (failed) return std::nullopt;
  return d.hex();
}
}  // namespace

std::string sha1_hex(std::string_view bytes) { return digest_bytes(DigestKind::Sha1, bytes); }
std::string sha256_hex(std::string_view bytes) { return digest_bytes(DigestKind::Sha256, bytes); }
std::string md5_hex(std::string_view bytes) { return digest_bytes(DigestKind::Md5, bytes); }

std::optional<std::string> sha1_file(const std::filesystem::path& path) {
  return digest_file(DigestKind::Sha1, path);
}
std::optional<std::string> sha256_file(const std::filesystem::path& path) {
  return digest_file(DigestKind::Sha256, path);
}

void start_openssl() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr); }

}  // namespace util
