/*
 * Reads a whole file into a string in 64 KiB reads until read returns 0, with no size limit.
 * Interrupted reads are retried; an open or read failure becomes an Io error whose text comes from
 * file_error for the path and errno.
 */
#include "util/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/atomic_write.h"
#include "util/unique_fd.h"

namespace util {

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return error(ErrorKind::Io, file_error(path, {errno, std::system_category()}));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(ErrorKind::Io, file_error(path, {errno, std::system_category()}));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace util
