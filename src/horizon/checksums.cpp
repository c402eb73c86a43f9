#include "horizon/checksums.h"

#include <array>

#include "util/unicode.h"

namespace horizon {

namespace {

// The UTF-8 forms of Unicode White_Space besides U+2000 to U+200A. None starts with a
// continuation byte, so a match at any byte offset is a whole character, as a decoder
// would see it.
constexpr std::array<std::string_view, 14> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80",
    "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};

// The length of the white-space character starting at `at`, or 0.
size_t white_space_at(std::string_view s, size_t at) {
  const std::string_view rest = s.substr(at);
  const auto third = rest.size() >= 3 ? static_cast<unsigned char>(rest[2]) : 0;
  if (rest.starts_with("\xe2\x80") && third >= 0x80 && third <= 0x8a) return 3;  // U+2000..U+200A
  for (std::string_view ws : kWhiteSpace) {
    if (rest.starts_with(ws)) return ws.size();
  }
  return 0;
}

std::string ascii_lower(std::string_view hex) {
  std::string out(hex);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The checksum part of one line when it names `file_name`, trimmed.
std::optional<std::string_view> match_line(std::string_view line, std::string_view file_name) {
  for (size_t i = 0; i < line.size(); ++i) {
    const size_t ws = white_space_at(line, i);
    if (ws == 0) continue;
    std::string_view name = util::trim(line.substr(i + ws));
    while (name.starts_with('*')) name.remove_prefix(1);
    if (name != file_name) return std::nullopt;
    return util::trim(line.substr(0, i));
  }
  return std::nullopt;  // no white space: no name
}

// The first line naming `file_name` whose checksum part passes `accept`, lower-cased.
template <class Accept>
std::optional<std::string> first_listed(std::string_view text, std::string_view file_name, Accept accept) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (!line.empty()) {
      if (auto sum = match_line(line, file_name); sum && accept(*sum)) return ascii_lower(*sum);
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::optional<std::string> sha256_from_sums(std::string_view text, std::string_view file_name) {
  return first_listed(text, file_name, is_sha256_hex);
}

std::optional<std::string> checksum_from_sums(std::string_view text, std::string_view file_name) {
  return first_listed(text, file_name, [](std::string_view) { return true; });
}

}  // namespace horizon
