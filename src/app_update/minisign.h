// Minisign signatures of update packages: the public key of the application configuration,
// the signature file that comes with a package, and the check of a package against both.
//
// Public key: "Ed", an 8-byte key id and a 32-byte Ed25519 key, as one Base64 line. It is read
// as the configuration holds it (the Base64 text of the two-line key file), as the two-line
// key file itself ("untrusted comment: ..." and the key line), or as the bare key line.
//
// Signature file, four lines: "untrusted comment: ...", the Base64 of the algorithm, the key
// id and a 64-byte signature, "trusted comment: <text>", and the Base64 of the global
// signature over the 64-byte signature followed by <text>. Algorithm "ED" signs the
// BLAKE2b-512 of the package; the legacy "Ed", which signs the package itself and so needs
// all of it in memory, is refused when the file is read. The file may also come as one Base64
// text of itself, as update records carry it.
//
// Every failure is ErrorKind::BadInput with one Russian sentence, except a package that cannot
// be read (ErrorKind::Io). Pure functions; any thread.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace app_update::minisign {

using KeyId = std::array<unsigned char, 8>;
using Ed25519Signature = std::array<unsigned char, 64>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

// A prehashed ("ED") signature: it covers the BLAKE2b-512 of the package.
struct Signature {
  KeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;  // without "trusted comment: " and the line end
  Ed25519Signature global_signature{};
};

util::Result<PublicKey> read_public_key(std::string_view text);
util::Result<Signature> read_signature(std::string_view text);

// What holds without the package: the key id is the key's and the global signature covers
// the trusted comment (so the comment is the signer's own).
util::Status verify_comment(const PublicKey& key, const Signature& signature);

// Both checks must hold: the global signature over the trusted comment and the signature
// over the package. A key id other than the key's fails before either.
util::Status verify(const PublicKey& key, const Signature& signature, std::string_view package);
// The same, streaming the package from its file.
util::Status verify_file(const PublicKey& key, const Signature& signature,
                         const std::filesystem::path& package);

// The same from the texts: the key as configured and the signature file.
util::Status verify(std::string_view public_key, std::string_view signature_text,
                    std::string_view package);
util::Status verify_file(std::string_view public_key, std::string_view signature_text,
                         const std::filesystem::path& package);

}  // namespace app_update::minisign
