// Child processes on POSIX: start a program with chosen standard streams, environment and
// working directory in a process group of its own, ask whether it has ended, wait for it
// and kill its group. Only the child's own id is ever waited for (never "any child"), and
// once its status is collected no signal is sent again, so a reused id is never hit.
// A Child may be shared between threads: every operation takes its own lock.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"
#include "util/unique_fd.h"

namespace util {

// Where one standard stream of the child goes.
enum class Stdio { Null, Pipe, Inherit };

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path (no PATH search)
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
  // Nothing: the launcher's own environment (as `current_environment` gives it). Else exactly
  // these variables.
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::filesystem::path> cwd;  // nothing: the launcher's own
  // The group goes with its leader: once the child has ended, its process group is killed
  // before the child's status is collected (while the group's id cannot be reused), so what
  // it left behind cannot hold its pipes open.
  bool end_group_with_leader = false;
};

// How a child ended.
struct ExitStatus {
  std::optional<int> code;    // exited normally with this code
  std::optional<int> signal;  // ended by this signal
  int wait_error = 0;         // with neither: the errno of the wait that could not read it
  bool success() const { return code && *code == 0; }
};

// The allocator setting the shell hands WebKit's helper processes through the environment:
// few malloc arenas (an idle page's painting and compiler threads otherwise keep megabytes of
// freed memory each), and a fixed threshold above which blocks are mapped by themselves (glibc
// otherwise raises it to the size of each large block freed, so the boot's decoding and
// compiling leave megabytes freed but resident in the heap). The launcher's own children are
// programs of their own sizing and never get it while it holds exactly this value.
inline constexpr const char* kTunablesVariable = "GLIBC_TUNABLES";
inline constexpr const char* kHelperTunables = "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=131072";

// The environment of this process as a map, for callers that change a few variables; without
// the helper processes' allocator setting.
std::map<std::string, std::string> current_environment();

class Child {
 public:
  // Starts the program. The error reads "<program>: <system text>".
  static Result<std::shared_ptr<Child>> spawn(const SpawnOptions& options);

  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The parent's ends of the piped streams; each can be taken once.
  UniqueFd take_stdin();
  UniqueFd take_stdout();
  UniqueFd take_stderr();

  // Without blocking: the status when the child has ended, nothing while it runs.
  // A status that cannot be read counts as ended with neither code nor signal.
  std::optional<ExitStatus> try_wait();
  // Blocks until the child ends.
  ExitStatus wait();
  // SIGKILL to the child's process group, unless its status is already collected.
  // False when nothing was sent.
  bool kill();

 private:
  Child() = default;
  std::optional<ExitStatus> reap(bool block);

  pid_t pid_ = -1;
  bool end_group_ = false;
  std::mutex mutex_;
  std::optional<ExitStatus> status_;
  UniqueFd in_, out_, err_;
};

// Runs a program with all streams on the null device and waits for it.
Result<ExitStatus> run_quiet(const std::vector<std::string>& argv);

}  // namespace util
