/*
 * Whole files are written through a sibling "<name>.partial" that is then renamed over the target.
 * write_atomic first makes the parent directories, then takes the target's mutex from the
 * process-wide PathLocks. It writes the partial file through create_partial and write_all, and
 * moves it into place with rename_with_retry. Paths that reach the same absolute, normal form
 * share one mutex, so concurrent writers of one target take turns on its partial file.
 */
#include "util/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "util/unique_fd.h"
#include "util/write_all.h"

namespace fs = std::filesystem;

namespace util {

namespace {

// One mutex per target path, alive while some writer holds it.
class PathLocks {
 public:
  // The key is the absolute, lexically normal path, so "a/../t" and "t" from one directory share a
  // mutex; if absolute fails, the relative normal form is used. Each call first drops entries no
  // writer still holds, so the map holds only mutexes in use.
  std::shared_ptr<std::mutex> lock_for(const fs::path& target) {
    std::error_code ec;
    fs::path key = fs::absolute(target, ec).lexically_normal();
    if (ec) key = target.lexically_normal();
    std::lock_guard guard(mutex_);
    for (auto it = locks_.begin(); it != locks_.end();) {  // forget locks nobody holds
      it = it->second.expired() ? locks_.erase(it) : std::next(it);
    }
    // A new or expired slot gets a fresh mutex; the shared_ptr returned keeps it alive until the
    // writer lets it go.
    auto& slot = locks_[key.native()];
    auto lock = slot.lock();
    if (!lock) {
      lock = std::make_shared<std::mutex>();
      slot = lock;
    }
    return lock;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

PathLocks& path_locks() {
  static PathLocks locks;
  return locks;
}

// Releasing before close stops UniqueFd from closing a second time, and close's own error is
// returned rather than dropped.
std::error_code write_file(const fs::path& path, std::string_view bytes) {
  UniqueFd fd = create_partial(path);
  if (!fd) return {errno, std::system_category()};
  if (auto ec = write_all(fd.get(), bytes)) return ec;
  if (::close(fd.release()) != 0) return {errno, std::system_category()};
  return {};
}

}  // namespace

std::string file_error(const fs::path& path, const std::error_code& ec) {
  return path.string() + ": " + ec.message();
}

UniqueFd create_partial(const fs::path& partial) {
  // ENOENT means nothing was there, so it is never reported. O_EXCL with O_NOFOLLOW makes the open
  // fail rather than follow anything that reappears between unlink and open.
  const int removed = ::unlink(partial.c_str()) == 0 ? 0 : errno;  // a directory stays
  UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  // What stands in the way says more than "exists" (a directory there: EISDIR).
  if (!fd && errno == EEXIST && removed != 0 && removed != ENOENT) errno = removed;
  return fd;
}

fs::path partial_path(const fs::path& target) {
  fs::path out = target;
  out.replace_filename(target.filename().string() + ".partial");
  return out;
}

std::error_code rename_with_retry(const fs::path& from, const fs::path& to, const Sleeper& sleep) {
  std::error_code ec;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    fs::rename(from, to, ec);
    if (!ec) return {};
    // A pause follows the fifth failure too, so a rename that never succeeds costs
    // 50+100+150+200+250 = 750 ms before its last error returns.
    const std::chrono::milliseconds pause(50 * attempt);
    if (sleep) {
      sleep(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
  return ec;
}

Status write_atomic(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return error(ErrorKind::Io, file_error(target, ec));
  }
  // The lock is held across both the write and the rename, so a second writer cannot recreate the
  // partial file while the first is renaming it.
  auto lock = path_locks().lock_for(target);
  std::lock_guard guard(*lock);
  const fs::path partial = partial_path(target);
  if (auto werr = write_file(partial, bytes)) return error(ErrorKind::Io, file_error(target, werr));
  if (auto rerr = rename_with_retry(partial, target))
    return error(ErrorKind::Io, file_error(target, rerr));
  return {};
}

}  // namespace util
