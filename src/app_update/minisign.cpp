/*
 * Parses minisign public keys and signature files into fixed-size byte arrays and checks update
 * packages against them with OpenSSL. Text enters through read_public_key and read_signature,
 * which trim it, unwrap one outer Base64 layer when it is not already in line form, and pass the
 * lines through the strict Base64 decoder and the size checks. Every verification runs
 * verify_comment first, so a wrong key id or a forged trusted comment fails before any package
 * byte is hashed. Only then is the package fed through BLAKE2b-512, whole or streamed from its
 * file, and the 64-byte digest checked as the Ed25519 message. Nothing is shared between calls.
 */
#include "app_update/minisign.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "util/encoding.h"
#include "util/unique_fd.h"

namespace app_update::minisign {

namespace {

// These texts go back to callers as they are; kNoCrypto is returned as ErrorKind::Failed and
// kUnreadable as ErrorKind::Io, and every other one as BadInput through bad().
constexpr const char* kBadKey = "Ключ проверки обновлений повреждён";
constexpr const char* kBadSignature = "Подпись обновления повреждена";
constexpr const char* kUnknownAlgorithm = "Подпись обновления сделана неизвестным способом";
constexpr const char* kLegacyForm = "Подпись обновления старого вида (без предварительного хеша) не принимается";
constexpr const char* kOtherKey = "Обновление подписано другим ключом";
constexpr const char* kMismatch = "Подпись обновления не сходится";
constexpr const char* kCommentMismatch = "Доверенный комментарий подписи обновления не сходится";
constexpr const char* kUnreadable = "Не удалось прочитать пакет обновления";
constexpr const char* kNoCrypto = "Проверка подписи обновления недоступна";

// The untrusted prefix is matched without its trailing space and the trusted one with it, so the
// text kept as trusted_comment starts right after that space.
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The decoded layouts are a two-byte algorithm tag, the 8-byte key id, then a 32-byte key or a
// 64-byte signature: 42 and 74 bytes, which are 56 and 100 Base64 characters.
constexpr size_t kKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;

util::Error bad(const char* text) { return util::error(util::ErrorKind::BadInput, text); }

// Standard Base64 with "=" padding and no other characters; unused low bits must be zero,
// so each byte string has exactly one accepted text.
std::optional<std::string> base64_decode(std::string_view text) {
  // Only whole 4-character groups are accepted; an empty text passes every check and yields an
  // empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // Padding is counted from the last one or two characters only; a "=" anywhere else reaches
  // util::base64_value like any other character.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    unsigned n = 0;
    for (size_t j = 0; j < 4; ++j) {
      // Padding positions contribute six zero bits, so each group is built as 24 bits and its
      // bytes are taken from the top down.
      const bool pad = last && j >= 4 - padding;
      const int v = pad ? 0 : util::base64_value(text[i + j]);
      if (v < 0) return std::nullopt;
      n = (n << 6) | static_cast<unsigned>(v);
    }
    out.push_back(static_cast<char>(n >> 16));
    if (!(last && padding == 2)) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (!(last && padding >= 1)) out.push_back(static_cast<char>(n & 0xff));
    // Non-canonical text is refused: in "QR==" the second character (17) leaves 4096 in n &
    // 0xffff, while "QQ==" leaves 0 and decodes to the single byte 65.
    if (last && padding == 2 && (n & 0xffff) != 0) return std::nullopt;
    if (last && padding == 1 && (n & 0xff) != 0) return std::nullopt;
  }
  return out;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const size_t begin = text.find_first_not_of(kBlank);
  if (begin == std::string_view::npos) return {};
  // find_last_not_of cannot return npos here, because a non-blank character was found at begin.
  return text.substr(begin, text.find_last_not_of(kBlank) - begin + 1);
}

// Lines split at "\n", each without a final "\r"; blank lines at the end are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // One "\r" is removed so CRLF files give the same lines; blank lines inside the text are kept
    // and count toward the exact line totals that callers check.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

template <size_t N>
void copy_bytes(std::string_view from, std::array<unsigned char, N>& to) {
  // Copies exactly N bytes with no bounds check; every caller has already checked the decoded
  // length, so the source always holds at least N bytes.
  std::copy_n(reinterpret_cast<const unsigned char*>(from.data()), N, to.begin());
}

util::Result<PublicKey> key_from_line(std::string_view line) {
  const auto raw = base64_decode(line);
  // The "Ed" tag, not the length alone, tells a key line apart from other 42-byte data.
  if (!raw || raw->size() != kKeyBytes || raw->substr(0, 2) != "Ed") return bad(kBadKey);
  PublicKey key;
  copy_bytes(std::string_view(*raw).substr(2, 8), key.key_id);
  copy_bytes(std::string_view(*raw).substr(10), key.key);
  return key;
}

util::Result<PublicKey> key_from_file(std::string_view text) {
  const auto lines = lines_of(text);
  // The file must be exactly two lines; the text of the untrusted comment is ignored.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return bad(kBadKey);
  return key_from_line(lines[1]);
}

util::Result<Signature> signature_from_file(std::string_view text) {
  // Exactly four lines must remain after trailing blank lines are dropped; a key file or a text
  // with extra lines fails here.
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return bad(kBadSignature);
  const auto raw = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  // Both Base64 lines are decoded before the algorithm is examined, so a malformed file reports a
  // bad signature rather than an unknown algorithm.
  if (!raw || raw->size() != kSignatureBytes || !global || global->size() != 64)
    return bad(kBadSignature);
  Signature sig;
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  // The legacy "Ed" form signs the package itself, so checking it needs the whole package in
  // memory; only the prehashed form is taken.
  if (algorithm == "Ed") return bad(kLegacyForm);
  if (algorithm != "ED") return bad(kUnknownAlgorithm);
  copy_bytes(std::string_view(*raw).substr(2, 8), sig.key_id);
  copy_bytes(std::string_view(*raw).substr(10), sig.signature);
  // The comment is kept byte for byte, including any spaces after the prefix, because
  // verify_comment checks the signature over exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(*global, sig.global_signature);
  return sig;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct MdFree {
  void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// True only for a valid Ed25519 signature of `message` by `key`.
bool ed25519_valid(const PublicKey& key, const Ed25519Signature& sig, std::string_view message) {
  // Ed25519 in OpenSSL takes no separate digest: the init gets a null digest, and the check is the
  // one-shot EVP_DigestVerify over the whole message. Any setup failure returns false, which
  // callers report as a mismatch.
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// An incremental BLAKE2b-512, the prehash of "ED" signatures.
class Blake2b512 {
 public:
  Blake2b512()
      : md_(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr)), ctx_(EVP_MD_CTX_new()) {
    // The fetch succeeds only if the loaded OpenSSL providers offer BLAKE2B-512; when they do not,
    // ready() is false and callers return kNoCrypto instead of hashing.
    ready_ = md_ && ctx_ && EVP_DigestInit_ex(ctx_.get(), md_.get(), nullptr) == 1;
  }
  bool ready() const { return ready_; }
  void update(const void* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  std::optional<std::string> finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Any digest length other than 64 bytes counts as failure, since the signature covers exactly
    // 64 bytes.
    if (EVP_DigestFinal_ex(ctx_.get(), out, &len) != 1 || len != 64) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out), len);
  }

 private:
  std::unique_ptr<EVP_MD, MdFree> md_;
  MdCtx ctx_;
  bool ready_ = false;
};

// Reads the whole file in blocks and hands each to `sink`; false when it cannot be read.
template <class Sink>
bool stream_file(const std::filesystem::path& path, Sink&& sink) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  // Fixed 256 KiB blocks keep memory use flat whatever the package size.
  std::vector<char> buf(256 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    // An interrupted read is retried; a zero-byte read is end of file and the only way to succeed.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    sink(buf.data(), static_cast<size_t>(n));
  }
}

util::Status check_message(const PublicKey& key, const Signature& sig, std::string_view message) {
  // For "ED" signatures the signed message is the 64-byte digest, not the package itself.
  if (!ed25519_valid(key, sig.signature, message)) return bad(kMismatch);
  return {};
}

}  // namespace

util::Status verify_comment(const PublicKey& key, const Signature& sig) {
  // The key id is compared first, so a package signed by another key reports that, rather than a
  // comment mismatch.
  if (sig.key_id != key.key_id) return bad(kOtherKey);
  // The global signature covers the 64 package-signature bytes followed by the comment text, so
  // neither part can be swapped without breaking it.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()),
                             sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (!ed25519_valid(key, sig.global_signature, signed_comment)) return bad(kCommentMismatch);
  return {};
}

util::Result<PublicKey> read_public_key(std::string_view text) {
  text = trim(text);
  // A text already in file form is parsed directly; any other text is Base64-decoded once.
  if (text.starts_with(kUntrustedPrefix)) return key_from_file(text);
  const auto decoded = base64_decode(text);
  if (!decoded) return bad(kBadKey);
  // A decoded length of 42 means the text was the bare key line, which key_from_line decodes
  // again; any other length is taken as the decoded two-line key file.
  if (decoded->size() == kKeyBytes) return key_from_line(text);
  return key_from_file(*decoded);
}

util::Result<Signature> read_signature(std::string_view text) {
  text = trim(text);
  if (text.starts_with(kUntrustedPrefix)) return signature_from_file(text);
  const auto decoded = base64_decode(text);
  // A bare signature line is not accepted here: after one decoding, the result must itself be a
  // signature file.
  if (!decoded || !std::string_view(*decoded).starts_with(kUntrustedPrefix))
    return bad(kBadSignature);
  return signature_from_file(*decoded);
}

util::Status verify(const PublicKey& key, const Signature& sig, std::string_view package) {
  // The comment is checked before hashing, so a wrong key or a forged comment fails without
  // touching the package.
  if (auto header = verify_comment(key, sig); !header) return header;
  Blake2b512 hash;
  if (!hash.ready()) return util::error(util::ErrorKind::Failed, kNoCrypto);
  hash.update(package.data(), package.size());
  const auto digest = hash.finish();
  if (!digest) return util::error(util::ErrorKind::Failed, kNoCrypto);
  return check_message(key, sig, *digest);
}

util::Status verify_file(const PublicKey& key, const Signature& sig,
                         const std::filesystem::path& package) {
  if (auto header = verify_comment(key, sig); !header) return header;
  Blake2b512 hash;
  if (!hash.ready()) return util::error(util::ErrorKind::Failed, kNoCrypto);
  // A read error partway through leaves the hash unfinished and is reported as kUnreadable with
  // ErrorKind::Io.
  if (!stream_file(package, [&](const char* data, size_t size) { hash.update(data, size); }))
    return util::error(util::ErrorKind::Io, kUnreadable);
  const auto digest = hash.finish();
  if (!digest) return util::error(util::ErrorKind::Failed, kNoCrypto);
  return check_message(key, sig, *digest);
}

util::Status verify(std::string_view public_key, std::string_view signature_text,
                    std::string_view package) {
  // The key is parsed first, so when both texts are bad, the key's error is the one returned.
  auto key = read_public_key(public_key);
  if (!key) return std::move(key).take_error();
  auto sig = read_signature(signature_text);
  if (!sig) return std::move(sig).take_error();
  return verify(*key, *sig, package);
}

util::Status verify_file(std::string_view public_key, std::string_view signature_text,
                         const std::filesystem::path& package) {
  auto key = read_public_key(public_key);
  if (!key) return std::move(key).take_error();
  auto sig = read_signature(signature_text);
  if (!sig) return std::move(sig).take_error();
  return verify_file(*key, *sig, package);
}

}  // namespace app_update::minisign
