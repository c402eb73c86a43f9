#include "util/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace util {

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {errno, std::system_category()};
    if (n == 0) return std::make_error_code(std::errc::io_error);  // never for a file, but no endless loop
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace util
