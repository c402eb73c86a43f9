// Unicode text helpers on UTF-8 strings.
#pragma once

#include <string>
#include <string_view>

namespace util {

// Full Unicode lower-casing (special cases such as U+0130 and final sigma included).
std::string to_lower(std::string_view utf8);

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view utf8);

// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 text.
size_t char_count(std::string_view utf8);

}  // namespace util
