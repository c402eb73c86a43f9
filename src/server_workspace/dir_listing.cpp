/*
 * Lists a folder that is already open by giving a duplicate of its descriptor to a DIR stream, so
 * closing the stream leaves the caller's descriptor open; failures become input/output errors with
 * the system's text.
 */
#include "server_workspace/dir_listing.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace server_workspace {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

util::Error system_error(int err) {
  return util::error(util::ErrorKind::Io, std::strerror(err));
}

util::Status each_name(int dir_fd, const std::function<util::Status(const std::string&)>& visit) {
  // closedir closes the descriptor it was given, so the listing gets its own.
  const int listing = ::dup(dir_fd);
  if (listing < 0) return system_error(errno);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing));
  if (!dir) {
    const int err = errno;
    ::close(listing);
    return system_error(err);
  }
  for (;;) {
    // readdir returns null both at the end and on failure, so errno is cleared before each call;
    // only a nonzero errno afterwards means the listing failed.
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return system_error(errno);
      return {};
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (util::Status visited = visit(name); !visited) return visited;
  }
}

}  // namespace server_workspace
