/*
 * Builds a MinecraftLock either from a JSON lock file or from built-in digests. read_lock_file
 * reads and parses the file, passes the result to lock_from_json, and prefixes parse and
 * validation errors with the path. read_research_lock only picks that path from a build directory.
 * lock_from_json first reads every field of the "minecraft" object and validates the version and
 * the digests only afterwards, so a missing key is reported before any malformed value.
 */
#include "versions/research_lock.h"

#include "util/read_file.h"
#include "util/safe_path.h"
#include "versions/paths.h"

namespace fs = std::filesystem;
using util::Json;
using util::member;

namespace versions {

namespace {

// Mojang's 1.21.1 files. The version file is republished now and then; the current
// revision comes first (it names the download), the earlier one is accepted on disk.
const char* const kManifestSha1 = "3023950d1da012351919dbbce1ebec648f15f472";
const char* const kEarlierManifestSha1 = "68f92f6d4c6a4bf02979c4df9c3cb746adaf1c6e";
const char* const kClientSha1 = "30c73b1c5da787909b2f73340419fdf13b9def88";
const char* const kServerSha1 = "59353fb40c36d304f2035d51e7d6e6baa98dc05c";

// A present value that is not a string gets the same BadInput message, naming the key, as a
// missing key.
util::Result<std::string> required(const Json& mc, const char* key) {
  const Json* v = member(mc, key);
  if (!v || !v->is_string())
    return util::error(util::ErrorKind::BadInput, std::string("нет minecraft.") + key);
  return v->get<std::string>();
}

}  // namespace

// Uppercase digits are rejected, so a digest of the right length that is written in capitals
// fails.
bool is_sha1_hex(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

util::Result<MinecraftLock> lock_from_json(const Json& file) {
  static const Json kNone;
  const Json* found = member(file, "minecraft");
  // A missing or non-object "minecraft" is replaced by a static empty Json, so that case has no
  // message of its own and goes through the required-key checks below.
  const Json& mc = found && found->is_object() ? *found : kNone;
  MinecraftLock lock;
  auto manifest = required(mc, "manifest_sha1");
  if (!manifest) return std::move(manifest).take_error();
  lock.accepted_manifest_sha1.push_back(*manifest);
  // Extra digests follow the required one, so it stays first. Items that are not strings are
  // skipped silently, while strings are still validated below.
  if (const Json* more = member(mc, "accepted_manifest_sha1"); more && more->is_array()) {
    for (const Json& v : *more) {
      if (v.is_string()) lock.accepted_manifest_sha1.push_back(v.get<std::string>());
    }
  }
  for (auto [key, out] : {std::pair{"version", &lock.version}, std::pair{"client_sha1", &lock.client_sha1},
                          std::pair{"server_sha1", &lock.server_sha1}}) {
    auto v = required(mc, key);
    if (!v) return std::move(v).take_error();
    *out = std::move(v).value();
  }
  if (const Json* major = member(mc, "java_major");
      major && major->is_number_unsigned() && major->get<std::uint64_t>() <= UINT32_MAX) {
    lock.java_major = static_cast<std::uint32_t>(major->get<std::uint64_t>());
  }
  if (!util::is_plain_name(lock.version))
    return util::error(util::ErrorKind::BadInput, "недопустимая версия в minecraft.version");
  for (const std::string& digest : lock.accepted_manifest_sha1) {
    if (!is_sha1_hex(digest))
      return util::error(util::ErrorKind::BadInput,
                         "недопустимый SHA-1 в minecraft.accepted_manifest_sha1");
  }
  if (!is_sha1_hex(lock.client_sha1))
    return util::error(util::ErrorKind::BadInput, "недопустимый SHA-1 в minecraft.client_sha1");
  if (!is_sha1_hex(lock.server_sha1))
    return util::error(util::ErrorKind::BadInput, "недопустимый SHA-1 в minecraft.server_sha1");
  return lock;
}

util::Result<MinecraftLock> read_lock_file(const fs::path& path) {
  auto bytes = util::read_file(path);  // its error already names the path
  if (!bytes) return std::move(bytes).take_error();
  auto parsed = util::parse_json(*bytes);
  if (!parsed) return util::error(parsed.kind(), path.string() + ": " + parsed.error());
  auto lock = lock_from_json(*parsed);
  if (!lock) return util::error(lock.kind(), path.string() + ": " + lock.error());
  return lock;
}

util::Result<MinecraftLock> read_research_lock(const fs::path& build_dir) {
  return read_lock_file(research_lock_path(build_dir));
}

util::Result<MinecraftLock> java_client_lock() {
  // The current manifest digest comes first because the download uses the first entry. The earlier
  // digest follows, and Java 21 is requested.
  return MinecraftLock{std::string(kJavaVersion), {kManifestSha1, kEarlierManifestSha1}, kClientSha1,
                       kServerSha1, 21};
}

}  // namespace versions
