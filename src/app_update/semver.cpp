/*
 * Reads semantic versions and ranks them. parse_semver works from the right: build metadata after
 * the first '+', then pre-release identifiers after the first '-' of what remains, then exactly
 * three dot-separated numbers. It refuses the whole text at the first bad part. compare ranks
 * major, minor and patch, then the pre-release lists through compare_identifier; the build string
 * is kept but never compared.
 */
#include "app_update/semver.h"

#include <algorithm>
#include <charconv>

namespace app_update {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A numeric part: digits without a leading zero (except "0" itself) that fit 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports out of range above 18446744073709551615, so "18446744073709551616" gives
  // nothing instead of a wrapped value.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Every separator yields a part, so empty text gives one empty part and "a..b" gives "a", "", "b";
// callers refuse the empty ones through is_identifier.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = is_digits(a);
  const bool b_num = is_digits(b);
  if (a_num && b_num) {
    // Equal-length digit strings without leading zeros compare as text; longer is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below any alphanumeric one, so "1" is lower than "alpha".
  if (a_num) return std::strong_ordering::less;
  if (b_num) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build is cut off first, so a '-' inside build metadata, as in "1.0.0+build-7", is not
  // taken for a pre-release; a trailing '+' leaves one empty identifier and fails.
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (std::string_view id : split(build, '.'))
      if (!is_identifier(id)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
      if (is_digits(id) && !number(id)) return std::nullopt;  // leading zero or too long
      v.pre_release.emplace_back(id);
    }
    // A '-' inside a pre-release identifier stays in it: "1.0.0-rc-1" has the single identifier
    // "rc-1".
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]);
  const auto minor = number(core[1]);
  const auto patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) return a.pre_release.empty() <=> b.pre_release.empty();
  const size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  // When every shared identifier is equal, the longer list wins: "rc" is lower than "rc.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace app_update
