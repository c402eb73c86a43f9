// Following a started server: two console readers pass every line to the page and read the
// phase and the players out of it, an exit waiter notices the end and clears the runtime,
// and one emitter sends the run's events in order. The readers never wait for the page: the
// lines go into a bounded backlog, and lines beyond it are counted and dropped (the count
// reaches the page as one line), so a flooding server neither stalls nor grows the launcher.
// States are never dropped and never count against the backlog; a state queued right behind
// another replaces it, so they cannot pile up either. Readers and waiter act only on their
// own run. The events: "server-log" {line} and "server-state" (the status built when its
// line was read).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "server/control.h"
#include "server/runtime.h"
#include "util/json.h"
#include "util/process.h"
#include "util/shell.h"
#include "util/unique_fd.h"

namespace server {

// What the server's threads use; the shell outlives every thread `start_thread` starts.
struct ServerHost {
  std::shared_ptr<ServerRuntime> runtime;
  util::Shell* shell = nullptr;
  std::filesystem::path data;
  ThreadStarter start_thread;
};

// The status now, as "server-state" carries it.
util::Json server_state(const ServerHost& host);

struct BacklogLimits {
  std::size_t lines = 20000;
  std::size_t bytes = 8u << 20;
};

// The run's events in order: console lines (dropped while the backlog is full), the notes
// counting dropped lines, and states (never dropped; each built when its line was read; of
// states with nothing but dropped lines between them only the newest is kept).
class ConsoleFeed {
 public:
  explicit ConsoleFeed(BacklogLimits limits = {}) : limits_(limits) {}

  void line(std::string_view text);
  void state(util::Json status);
  void close();  // after the last item; the emitter ends once it has sent everything

  // Sends the items until the feed is closed and empty, or `stop` asks.
  void run(util::Shell& shell, std::stop_token stop);

  std::uint64_t dropped() const;

 private:
  struct Item {
    enum class Kind { Line, Skipped, State } kind = Kind::Line;
    std::string line;
    std::uint64_t skipped = 0;
    util::Json status;
  };
  void push(Item item);  // under mutex_
  void note_skipped();   // under mutex_: the count of lines dropped since the last queued item

  const BacklogLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<Item> items_;
  std::size_t bytes_ = 0;
  std::size_t lines_ = 0;
  std::uint64_t skipped_ = 0;  // dropped since the last line that got in
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
};

// The line that tells the page how many console lines were dropped.
std::string skipped_lines_note(std::uint64_t count);

// Applies one console line of run `run` to the runtime while that run is the recorded one;
// true when the page should hear the new state.
bool apply_console_line(ServerRuntime& runtime, std::uint64_t run, std::string_view line);

// Starts the emitter, the readers of `out` and `err` and the exit waiter of run `run`. False
// when the threads could not be started (the launcher is closing); the process is killed then.
bool follow_server(const ServerHost& host, std::uint64_t run, std::shared_ptr<util::Child> child, util::UniqueFd out,
                   util::UniqueFd err, std::shared_ptr<ConsoleFeed> feed);

inline constexpr std::chrono::milliseconds kExitPoll{300};

}  // namespace server
