// The local server's shared runtime, held by the application state and shared with the
// server's threads: the running process, the start lock, the start gate with its bars, the
// phase, the players online and how the last run ended, each behind its own lock. Where locks
// meet the order is the start lock, then the start gate, then the process slot, then the
// phase, the players or the last end (exit code and whether the launcher killed it).
// Also the status record built from it and the two folders of the server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/guarded.h"
#include "util/json.h"
#include "util/process.h"
#include "util/unique_fd.h"

namespace server {

enum class ServerPhase { Stopped = 0, Starting = 1, Running = 2, Stopping = 3 };
std::string_view phase_name(ServerPhase phase);

// The running server. Dropping it closes its input pipe; it never kills the process.
struct ServerProcess {
  std::shared_ptr<util::Child> child;
  util::UniqueFd stdin_pipe;  // non-blocking, so a server that never reads cannot hold the slot
  std::chrono::steady_clock::time_point started_at;
  std::uint16_t port = 0;
  std::uint64_t run = 0;  // the number of this start: threads of an earlier run never act on it
  std::string build;      // the tag of the installed build it runs from
  bool killed = false;    // the launcher sent it SIGKILL (its stop did not end it in time)
  // The rest of a long command line the server had no room for in time: it goes before the
  // next line, so two lines never run together.
  std::string console_rest;
};

struct ServerRuntime {
  std::mutex start_lock;  // held by a start and an export for their whole run
  // Held by a start from its last check to the recording of its process, and while a bar
  // goes up or down (see StartBar); `start_bars` is only touched under it.
  std::mutex start_gate;
  std::list<std::string> start_bars;  // what a start answers while barred, newest last
  util::Guarded<std::optional<ServerProcess>> process;
  util::Guarded<std::optional<ServerPhase>> phase_cell;  // unset at start-up and after an exit
  util::Guarded<std::set<std::string>> players;
  // How the last run ended, written together by whoever collects its exit, under the process
  // slot's lock: its exit code when it ended normally, and whether the launcher had killed it.
  util::Guarded<std::optional<std::int32_t>> last_exit;
  util::Guarded<bool> last_killed;
  std::atomic<std::uint64_t> runs{0};

  // The phase read: stopped without a process; a process found gone is dropped at once and
  // its end kept (see `record_end`); otherwise the cell, unset reading as starting.
  ServerPhase phase();
  // The recorded process's port while the phase is running.
  std::optional<std::uint16_t> running_port();
  // The tag of the build the recorded process runs from while it is not stopped.
  std::optional<std::string> running_build();
  // Keeps how the recorded process ended; called with the process slot locked.
  void record_end(const ServerProcess& process, const std::optional<std::int32_t>& code);
};

// While a bar is up every start is refused with its text. Putting it up waits for a start
// that is recording its process, so from then on the process slot shows every server there
// will be until the bar goes: a stop or a removal that looks after it misses none.
class StartBar {
 public:
  StartBar(ServerRuntime& runtime, std::string refusal);
  ~StartBar();
  StartBar(const StartBar&) = delete;
  StartBar& operator=(const StartBar&) = delete;

 private:
  ServerRuntime& runtime_;
  std::list<std::string>::iterator mine_;
};

// The launcher quits: a bar that never goes ("Лаунчер закрывается").
void close_starts(ServerRuntime& runtime);
inline constexpr const char* kClosingText = "Лаунчер закрывается";

// SIGKILL to the recorded process's group (only when it is run `run`, when one is named) while
// its exit is not collected, and the run is marked as killed; every error is ignored.
void kill_server(ServerRuntime& runtime, std::optional<std::uint64_t> run = std::nullopt);

struct ServerStatus {
  ServerPhase phase = ServerPhase::Stopped;
  std::vector<std::string> players;
  std::uint64_t uptime_secs = 0;
  std::uint16_t port = 25565;
  std::vector<std::string> addresses;
  std::optional<std::int32_t> last_exit;
  // The last run ended by the launcher's SIGKILL: a stop ("Остановить", the launcher's exit or
  // update) had not ended it in time. With `last_exit` null and this false, something else
  // ended it by a signal (a crash, the system's out-of-memory killer). False while a run is
  // recorded and before any run ended.
  bool last_killed = false;
};
// {phase, players, uptime_secs, port, addresses, last_exit, last_killed}
util::Json to_json(const ServerStatus& status);

// The status now; the configured port (from `data`) stands in while no process is recorded.
ServerStatus server_status_snapshot(ServerRuntime& runtime, const std::filesystem::path& data);

// The address this computer uses towards the internet, when it is a LAN IPv4 address; found
// by connecting a UDP socket, which sends nothing.
std::optional<std::string> lan_ipv4_address();

// <data>/"server" and <data>/"server-exports"; nothing is created.
std::filesystem::path server_dir(const std::filesystem::path& data);
std::filesystem::path server_exports_dir(const std::filesystem::path& data);

// Sends "stop" to a running server, waits up to `deadline` (polled every 200 ms) and then
// kills it. Without a server it returns at once. A `stop` request (the launcher closing)
// ends the wait early and kills the server. Changes nothing but the process itself. False
// when the wait was stopped. Put a bar up first (StartBar, close_starts): a start in flight
// would otherwise record its server after the look.
inline constexpr std::chrono::seconds kExitStopDeadline{10};
bool stop_server_and_wait(ServerRuntime& runtime, std::chrono::milliseconds deadline = kExitStopDeadline,
                          std::stop_token stop = {});

}  // namespace server
