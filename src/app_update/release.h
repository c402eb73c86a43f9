// The update endpoint's reply: what the launcher's update service answers at
// ".../launcher/update/{target}/{arch}/{current_version}".
//
// HTTP 204 (or 200 with an empty body) means that no update is offered. Otherwise the body
// is one JSON object:
//   "version"       text, required: a semantic version ("0.7.0", "0.7.0-rc.1")
//   "url"           text, required: where the package is downloaded from
//   "signature"     text, required: the package's minisign signature file, as its text or
//                   as the Base64 of it
//   "notes"         text or null, optional: the release notes
//   "published_at"  text or null, optional: the publication time in RFC 3339
//                   ("2026-12-01T09:30:00Z", "2026-12-01T12:30:00+03:00")
//   "size"          integer or null, optional: the package's length in bytes
// Other keys are ignored. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_update/semver.h"
#include "util/result.h"

namespace app_update {

inline constexpr std::uint64_t kMaxReplyBytes = 256 * 1024;
inline constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;  // 512 MiB

// One offered release, as the endpoint describes it.
struct Release {
  std::string version;  // as the endpoint wrote it
  SemVer semver;
  std::string notes;
  std::optional<std::int64_t> published_at;  // seconds since the Unix epoch (UTC)
  std::string url;
  std::string signature;  // the signature file's text or its Base64, as sent
  std::optional<std::uint64_t> size;
};

// Nothing: the reply offers no update. The error (BadInput) is one Russian sentence naming
// what is wrong.
util::Result<std::optional<Release>> read_release(std::string_view body);

// RFC 3339 date and time ("T", "t" or a blank between them; "Z", "z" or an offset; an
// optional fraction, cut off) as whole seconds since the Unix epoch; nothing otherwise.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace app_update
