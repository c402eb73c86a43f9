// The calling thread's last system error as an error code.
#pragma once

#include <cerrno>
#include <system_error>

namespace util {

inline std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace util
