#include "util/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace util {

UniqueFd open_regular(const std::filesystem::path& path, bool follow_links) {
  struct stat st{};
  // Looked at first, so a device is never opened at all (an open may act on some); the open
  // below never waits, and what it opened is looked at again, in case the name changed.
  const int looked = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (looked != 0 || !S_ISREG(st.st_mode)) return {};
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // A regular file it is: its reads may block as a file's do.
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return {};
  return fd;
}

std::optional<std::string> read_regular(const std::filesystem::path& path, std::size_t limit) {
  const UniqueFd fd = open_regular(path);
  if (!fd) return std::nullopt;
  std::string out;
  char buffer[65536];
  while (out.size() <= limit) {
    // One byte past the limit is enough to know the file is too long.
    const std::size_t room = std::min(sizeof buffer - 1, limit - out.size()) + 1;
    const ssize_t n = ::read(fd.get(), buffer, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace util
