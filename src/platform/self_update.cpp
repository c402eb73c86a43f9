#include "platform/self_update.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "util/number_text.h"

extern char** environ;

namespace platform {

namespace {

void set_cloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Every open descriptor above the standard streams, as /proc lists them.
void mark_all_cloexec() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) {
    // Without /proc: every number up to the limit.
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 ? max : 65536); ++fd) set_cloexec(fd);
    return;
  }
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<int> fd = util::parse_integer<int>(entry->d_name);
    if (!fd || *fd <= 2 || *fd == own) continue;
    set_cloexec(*fd);
  }
  ::closedir(dir);
}

// The signal mask and the ignored signals, as the restart found them.
struct SignalState {
  sigset_t mask;
  std::vector<int> ignored;
};

// The new program starts with no signal blocked and none ignored, as a fresh start would.
SignalState reset_signals() {
  SignalState before;
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, &before.mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current{};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      ::signal(sig, SIG_DFL);
      before.ignored.push_back(sig);
    }
  }
  return before;
}

// After a failed exec: the process runs on as it was (SIGPIPE ignored above all, so that a
// write to a closed pipe fails instead of ending it).
void restore_signals(const SignalState& before) {
  for (int sig : before.ignored) ::signal(sig, SIG_IGN);
  ::pthread_sigmask(SIG_SETMASK, &before.mask, nullptr);
}

}  // namespace

bool user_can_replace(const std::filesystem::path& program) {
  if (program.empty()) return false;
  const std::filesystem::path folder = program.parent_path();
  return ::access(program.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

util::Status replace_process(const std::filesystem::path& program) {
  mark_all_cloexec();
  const SignalState before = reset_signals();
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execve(path.c_str(), argv, environ);
  const int failed = errno;
  restore_signals(before);
  return util::error(util::ErrorKind::Io, std::strerror(failed));
}

}  // namespace platform
