// Text forms of bytes: lowercase hexadecimal and standard base64 with "=" padding.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace util {

std::string hex_lower(std::span<const unsigned char> bytes);
std::string hex_lower(std::string_view bytes);

std::string base64_encode(std::span<const unsigned char> bytes);
std::string base64_encode(std::string_view bytes);

// The value (0-63) of one standard base64 digit; -1 for any other character, "=" included.
int base64_value(char c);

// Text written as a quoted string: double quotes, with '"', '\' and control characters escaped.
std::string quoted(std::string_view text);

}  // namespace util
