#include "util/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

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

}  // namespace util
