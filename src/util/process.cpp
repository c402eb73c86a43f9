/*
 * Starts programs with posix_spawn, giving each standard stream the null device, a new pipe or the
 * launcher's own, and putting the child in a process group of its own. A Child keeps the pid, the
 * parent's pipe ends and the collected status behind one mutex. reap is the only place a status is
 * collected; once status_ is set, no further wait or kill reaches the id. wait alternates between
 * reap under the lock and a blocking non-collecting waitid outside it.
 */
#include "util/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace util {

namespace {

// A write to a pipe whose reader is gone must fail with EPIPE, not end the launcher.
void ignore_sigpipe() {
  static std::once_flag once;
  // call_once sets the disposition only once, even when several threads spawn at the same time.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::string sys_error(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // The close-on-exec flag is set in the same call that creates the pipe, so a spawn from another
  // thread in between cannot inherit these ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return error(ErrorKind::Io, sys_error("pipe", errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// A status the wait could not read: neither code nor signal, the wait's errno.
ExitStatus unreadable(int err) {
  ExitStatus s;
  s.wait_error = err;
  return s;
}

ExitStatus decode(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
  return s;
}

}  // namespace

std::map<std::string, std::string> current_environment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  // Only the exact helper value is dropped; a different GLIBC_TUNABLES set by the user passes
  // through unchanged.
  if (auto tunables = env.find(kTunablesVariable); tunables != env.end() && tunables->second == kHelperTunables)
    env.erase(tunables);
  return env;
}

Result<std::shared_ptr<Child>> Child::spawn(const SpawnOptions& options) {
  ignore_sigpipe();
  if (options.argv.empty()) return error(ErrorKind::BadInput, "пустая команда");
  const std::string& program = options.argv.front();

  FileActions fa;
  // The parent's ends stay with the parent; pipe2's close-on-exec keeps them out of the
  // child, and dup2 onto 0..2 clears the flag for the child's own ends.
  std::optional<Pipe> pipes[3];
  const Stdio modes[3] = {options.in, options.out, options.err};
  for (int fd = 0; fd < 3; ++fd) {
    switch (modes[fd]) {
      case Stdio::Inherit: break;
      case Stdio::Null:
        posix_spawn_file_actions_addopen(&fa.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Pipe: {
        auto p = make_pipe();
        if (!p) return std::move(p).take_error();
        pipes[fd] = std::move(p).value();
        // The child reads its stdin from the pipe's read end and writes stdout or stderr to the
        // write end; the opposite ends are handed to the parent below.
        const int child_end = fd == 0 ? pipes[fd]->read.get() : pipes[fd]->write.get();
        posix_spawn_file_actions_adddup2(&fa.actions, child_end, fd);
        break;
      }
    }
  }
  // The change of directory happens in the child, before exec.
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&fa.actions, options.cwd->c_str());

  SpawnAttr sa;
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so the SIGPIPE the launcher ignores is reset to
  // default for the child, and the child's signal mask is cleared.
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  // Group 0 makes the child's pid its group id, which kill(-pid_) relies on.
  posix_spawnattr_setpgroup(&sa.attr, 0);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                         POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  // env_store owns the strings, so the envp pointers stay valid until posix_spawn returns.
  for (const auto& [k, v] : options.env ? *options.env : current_environment()) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
  // posix_spawn returns the error number instead of setting errno, so rc is what gets described.
  if (rc != 0) return error(ErrorKind::Io, sys_error(program, rc));

  // make_shared cannot reach the private constructor.
  std::shared_ptr<Child> child(new Child());
  child->pid_ = pid;
  child->end_group_ = options.end_group_with_leader;
  if (pipes[0]) child->in_ = std::move(pipes[0]->write);
  if (pipes[1]) child->out_ = std::move(pipes[1]->read);
  if (pipes[2]) child->err_ = std::move(pipes[2]->read);
  return child;
}

Child::~Child() {
  // A child nobody waited for is collected here if it has ended, so it leaves no zombie.
  std::lock_guard lock(mutex_);
  if (!status_ && pid_ > 0) {
    int st = 0;
    ::waitpid(pid_, &st, WNOHANG);
  }
}

UniqueFd Child::take_stdin() {
  std::lock_guard lock(mutex_);
  return std::move(in_);
}
UniqueFd Child::take_stdout() {
  std::lock_guard lock(mutex_);
  return std::move(out_);
}
UniqueFd Child::take_stderr() {
  std::lock_guard lock(mutex_);
  return std::move(err_);
}

std::optional<ExitStatus> Child::reap(bool block) {
  if (status_) return status_;
  if (end_group_) {
    // Seen without collecting: the leader's id still holds the group's id for the kill.
    siginfo_t info{};
    int rc;
    do {
      // WNOWAIT leaves the ended child uncollected, so its pid, which is also the group id, cannot
      // be reused before the kill below. With WNOHANG, a child that is still running gives si_pid
      // 0.
      rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (rc != 0 && errno == EINTR);
    if (rc == 0 && info.si_pid == 0) return std::nullopt;
    // The result is ignored, because the group may already be empty.
    if (rc == 0) ::kill(-pid_, SIGKILL);
  }
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  // If waitpid failed, for example with ECHILD, the child still counts as ended, with only the
  // errno recorded.
  status_ = r == pid_ ? decode(st) : unreadable(errno);
  return status_;
}

std::optional<ExitStatus> Child::try_wait() {
  std::lock_guard lock(mutex_);
  return reap(false);
}

ExitStatus Child::wait() {
  // Waits without collecting (WNOWAIT) and outside the lock, so kill() from another thread
  // gets through; the status is then collected under the lock.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (auto s = reap(false)) return *s;
    }
    siginfo_t info{};
    // This blocks until the child ends, without collecting it; the loop then goes back to reap,
    // which collects under the lock. EINTR just retries.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno != EINTR) {
      const int err = errno;
      std::lock_guard lock(mutex_);
      if (auto s = reap(false)) return *s;
      status_ = unreadable(err);
      return *status_;
    }
  }
}

bool Child::kill() {
  std::lock_guard lock(mutex_);
  if (status_) return false;
  // The group is tried first; if that fails, the signal goes to the child's own pid.
  if (::kill(-pid_, SIGKILL) == 0) return true;
  return ::kill(pid_, SIGKILL) == 0;
}

Result<ExitStatus> run_quiet(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.argv = argv;
  auto child = Child::spawn(options);
  if (!child) return std::move(child).take_error();
  // Default options: every stream goes to the null device, the launcher's environment and
  // directory are used, and the child gets its own group.
  return (*child)->wait();
}

}  // namespace util
