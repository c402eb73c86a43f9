#include "util/number_text.h"

#include <array>

namespace util {

std::string fixed_point(double value, int digits) {
  // Enough for any double in fixed form with up to 17 digits after the point.
  std::array<char, 352> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, digits);
  if (ec != std::errc()) return std::string();
  return std::string(buf.data(), end);
}

}  // namespace util
