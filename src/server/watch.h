// Following a started server: two console readers pass every line to the page and read the
// phase and the players out of it, an exit waiter notices the end and clears the runtime,
// and one emitter sends the run's events in order, in batches paced by the page. The readers
// never wait for the page: the lines go into a bounded backlog, and the oldest lines beyond it
// are counted and dropped (the count reaches the page as one line), so a flooding server neither
// stalls nor grows the launcher. States are never dropped. Readers and waiter act only on
// their own run. A process the server started in a session of its own (a daemonised helper,
// a crash reporter) may hold the pipes long after the server: once the server's own process
// has ended, the readers get a grace to drain, then stop where they are (closing the
// launcher's ends) and the end goes out after the lines they read. The events: "server-log"
// {line} and "server-state" (the status built when its line was read).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "progress/line_feed.h"
#include "server/control.h"
#include "server/runtime.h"
#include "util/json.h"
#include "util/process.h"
#include "util/shell.h"
#include "util/unique_fd.h"

namespace server {

// How long the console pipes may stay open after the server's own process has ended.
inline constexpr std::chrono::milliseconds kEndGrace{2000};

// What the server's threads use; the shell outlives every thread `start_thread` starts.
struct ServerHost {
  std::shared_ptr<ServerRuntime> runtime;
  util::Shell* shell = nullptr;
  std::filesystem::path data;
  ThreadStarter start_thread;
  std::chrono::milliseconds end_grace = kEndGrace;
};

// The status now, as "server-state" carries it.
util::Json server_state(const ServerHost& host);

using BacklogLimits = progress::FeedLimits;

// The backlog between the readers and the page: fewer lines than the page's console keeps
// (3000) and less text than its 1 MiB, so the note of a flood's last gap stays in the console
// with the lines after it.
inline constexpr BacklogLimits kConsoleBacklog{2000, 512u << 10};

// The run's events in order (progress::LineFeed): console lines ("server-log"; while the
// backlog is full, the oldest waiting are dropped), the notes counting dropped lines, and
// states ("server-state", each built when its line was read).
class ConsoleFeed : public progress::LineFeed {
 public:
  explicit ConsoleFeed(BacklogLimits limits = kConsoleBacklog);
  void state(util::Json status);
};

// The line that tells the page how many console lines were dropped.
std::string skipped_lines_note(std::uint64_t count);

// Applies one console line of run `run` to the runtime while that run is the recorded one;
// true when the page should hear the new state. The finished-loading line leaves a stopping
// phase as it is.
bool apply_console_line(ServerRuntime& runtime, std::uint64_t run, std::string_view line);

// Starts the emitter, the readers of `out` and `err` and the exit waiter of run `run`. The
// run's end goes out once both readers have ended, at the latest `host.end_grace` after the
// exit was seen. False when the threads could not be started (the launcher is closing); the
// process is killed then.
bool follow_server(const ServerHost& host, std::uint64_t run, std::shared_ptr<util::Child> child, util::UniqueFd out,
                   util::UniqueFd err, std::shared_ptr<ConsoleFeed> feed);

inline constexpr std::chrono::milliseconds kExitPoll{300};

}  // namespace server
