// Checksum lists ("SHA256SUMS"): one line per file, a SHA-256 in hex, white space, an
// optional "*" (binary mode) and the file name. Used for the release mirror's list and for
// a list lying beside a local archive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace horizon {

inline constexpr std::string_view kSumsName = "SHA256SUMS";

// True for exactly 64 hexadecimal digits of either case.
bool is_sha256_hex(std::string_view text);

// The checksum listed for `file_name`, lower-cased. Lines are split at "\n" only; the first
// Unicode white-space character ends the checksum; the rest, trimmed and stripped of
// leading "*", must equal the name exactly. The first matching line wins. The checksum
// becomes a build's identity and part of its folder name, so a line whose checksum is not
// 64 hex digits does not match.
std::optional<std::string> sha256_from_sums(std::string_view text, std::string_view file_name);

// The same for a list that only checks a file: the checksum part of the first line naming
// the file, whatever its form (ASCII letters lower-cased), so that a malformed checksum
// fails the check instead of skipping it.
std::optional<std::string> checksum_from_sums(std::string_view text, std::string_view file_name);

}  // namespace horizon
