// Writing a whole buffer to an open descriptor. Any thread.
#pragma once

#include <string_view>
#include <system_error>

namespace util {

// Writes every byte of `bytes` to `fd`, again after an interrupted or short write; the
// system's error of the write that failed (none when all went out).
std::error_code write_all(int fd, std::string_view bytes);

}  // namespace util
