// Semantic versions ("1.4.0", "2.0.0-rc.1+build.7"): reading and their precedence.
// Precedence follows the semantic-version rules: major, minor and patch compare as numbers;
// a version with a pre-release is lower than the same version without one; pre-release
// identifiers compare one by one (numbers as numbers, below any alphanumeric identifier,
// which compare as ASCII text; a shorter list that is a prefix is lower); build metadata
// never counts. Pure functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers after "-"
  std::string build;                     // after "+", kept only to be shown
};

// The whole text as a version: no blanks, no "v", no leading zeros in numbers; nothing
// when it is not one (also when a number does not fit 64 bits).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence; two versions that differ only in build metadata are equivalent.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace app_update
