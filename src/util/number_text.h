// Numbers as text in one form whatever the process locale: a decimal point, no grouping.
// GTK sets the C library's locale from the environment, and printf's "%f", strtod, strtol,
// sscanf and the streams' number conversions may then follow the player's language
// ("1,5" under ru_RU); these never do. Every number the native side writes into a text or
// reads from one goes through them.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace util {

// `value` with exactly `digits` (0 to 17) digits after a decimal point, rounded to nearest
// as printf's "%.Nf" rounds: "1.5", "2048.0", "-0.3".
std::string fixed_point(double value, int digits);

// The whole text as an integer written in `base` (digits only, a leading "-" for a signed
// type): nothing for an empty text, any other character, or a value that does not fit.
template <class Int>
std::optional<Int> parse_integer(std::string_view text, int base = 10) {
  Int value{};
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace util
