#include "server/watch.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/console.h"
#include "util/line_reader.h"
#include "util/stop_sleep.h"

namespace server {

namespace {

constexpr std::string_view kLogEvent = "server-log";
constexpr std::string_view kStateEvent = "server-state";

// The readers still draining the run's pipes; the waiter ends the run only after both, and
// cuts them short once the grace after the exit is over.
struct OpenReaders {
  std::mutex mutex;
  std::condition_variable_any done;
  int open = 2;
  std::atomic<bool> cut{false};  // the readers stop where they are

  void finished() {
    std::lock_guard lock(mutex);
    --open;
    done.notify_all();
  }
  // True once both have ended; false when `stop` asks or `limit` passes first.
  bool wait(std::stop_token stop, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return done.wait_for(lock, stop, limit, [&] { return open == 0; });
  }
  bool wait(std::stop_token stop) {
    std::unique_lock lock(mutex);
    return done.wait(lock, stop, [&] { return open == 0; });
  }
};

// A reader checks `cut` at least every tick of its read, so a pipe held open without a word
// lets it go as well.
void read_console(util::UniqueFd fd, const ServerHost& host, std::uint64_t run, ConsoleFeed& feed,
                  const OpenReaders& readers, std::stop_token stop) {
  util::read_lines_until(
      fd,
      [&](std::string_view line) {
        feed.line(line);
        if (apply_console_line(*host.runtime, run, line)) feed.state(server_state(host));
      },
      [&] { return stop.stop_requested() || readers.cut; });
}

// How the waiter saw the end of its run. Whoever collected the exit (the waiter or a status
// read) has killed the run's process group first, so what the server left in its group
// cannot keep the pipes open; what left the group has the grace.
struct RunEnd {
  bool own = false;  // the run was still recorded when its exit was seen
  std::optional<std::int32_t> code;
};

std::optional<RunEnd> wait_for_exit(ServerRuntime& runtime, std::uint64_t run, std::stop_token stop) {
  for (;;) {
    std::optional<RunEnd> end = runtime.process.with([&](std::optional<ServerProcess>& p) -> std::optional<RunEnd> {
      if (!p || p->run != run) return RunEnd{};  // a status read saw the exit first
      const std::optional<util::ExitStatus> status = p->child->try_wait();
      if (!status) return std::nullopt;
      return RunEnd{true, status->code ? std::optional<std::int32_t>(*status->code) : std::nullopt};
    });
    if (end) return end;
    if (!util::sleep_unless_stopped(stop, kExitPoll)) return std::nullopt;
  }
}

// The run is over: its end, an empty slot, phase unset, nobody online. A later run that is
// already recorded is left alone.
bool finish_run(ServerRuntime& runtime, std::uint64_t run, const RunEnd& end) {
  return runtime.process.with([&](std::optional<ServerProcess>& p) {
    if (p && p->run != run) return false;
    if (end.own && p) {
      runtime.record_end(*p, end.code);
      p.reset();
    }
    runtime.phase_cell.set(std::nullopt);
    runtime.players.with([](std::set<std::string>& names) { names.clear(); });
    return true;
  });
}

void server_waiter(const ServerHost& host, std::uint64_t run, std::shared_ptr<util::Child> child,
                   std::shared_ptr<OpenReaders> readers, std::shared_ptr<ConsoleFeed> feed, std::stop_token stop) {
  std::optional<RunEnd> end = wait_for_exit(*host.runtime, run, stop);
  if (!end) {
    child->kill();  // the launcher is closing: no server is left running without its console
    feed->close();
    return;
  }
  // What a leftover process keeps open is not waited for past the grace; the lines the
  // readers have passed on are in the feed before the end.
  bool drained = readers->wait(stop, host.end_grace);
  if (!drained && !stop.stop_requested()) {
    readers->cut = true;
    drained = readers->wait(stop);
  }
  if (!drained) {
    feed->close();
    return;
  }
  if (finish_run(*host.runtime, run, *end)) feed->state(server_state(host));
  feed->close();
}

}  // namespace

util::Json server_state(const ServerHost& host) { return to_json(server_status_snapshot(*host.runtime, host.data)); }

std::string skipped_lines_note(std::uint64_t count) {
  return "[Cubrel] Консоль не успевала: пропущено строк: " + std::to_string(count);
}

// The oldest lines go: the end of a flood, where a crash trace stands, is what the player
// needs, and the phase and the players have been read from every line before the feed.
ConsoleFeed::ConsoleFeed(BacklogLimits limits)
    : LineFeed({std::string(kLogEvent), util::Json::object(), skipped_lines_note, progress::Overflow::Oldest}, limits) {}

void ConsoleFeed::state(util::Json status) { LineFeed::state(std::string(kStateEvent), std::move(status)); }

bool apply_console_line(ServerRuntime& runtime, std::uint64_t run, std::string_view line) {
  const ConsoleEvent event = read_console_line(line);
  using Kind = ConsoleEvent::Kind;
  if (event.kind == Kind::None) return false;
  // Under the slot's lock: a run that has ended never writes over the next one's state.
  return runtime.process.with([&](const std::optional<ServerProcess>& p) {
    if (!p || p->run != run) return false;
    switch (event.kind) {
      case Kind::Running:
        // Once a stop is asked (or the server said it stops), a late "Done (" of the loading
        // never makes it running again.
        return runtime.phase_cell.with([](std::optional<ServerPhase>& phase) {
          if (phase == ServerPhase::Stopping) return false;
          phase = ServerPhase::Running;
          return true;
        });
      case Kind::Stopping: runtime.phase_cell.set(ServerPhase::Stopping); return true;
      case Kind::Joined:
        return runtime.players.with([&](std::set<std::string>& names) { return names.insert(event.player).second; });
      case Kind::Left:
        return runtime.players.with([&](std::set<std::string>& names) { return names.erase(event.player) > 0; });
      case Kind::None: break;
    }
    return false;
  });
}

bool follow_server(const ServerHost& host, std::uint64_t run, std::shared_ptr<util::Child> child, util::UniqueFd out,
                   util::UniqueFd err, std::shared_ptr<ConsoleFeed> feed) {
  auto readers = std::make_shared<OpenReaders>();
  auto reader = [host, run, feed, readers](std::shared_ptr<util::UniqueFd> fd) {
    return [host, run, feed, readers, fd](std::stop_token stop) {
      read_console(std::move(*fd), host, run, *feed, *readers, stop);
      readers->finished();
    };
  };
  const bool started =
      host.start_thread([host, feed](std::stop_token stop) {
        feed->run(*host.shell, stop);
      }) &&
      host.start_thread(reader(std::make_shared<util::UniqueFd>(std::move(out)))) &&
      host.start_thread(reader(std::make_shared<util::UniqueFd>(std::move(err)))) &&
      host.start_thread([host, run, child, readers, feed](std::stop_token stop) {
        server_waiter(host, run, child, readers, feed, stop);
      });
  if (!started) {
    child->kill();
    feed->close();
  }
  return started;
}

}  // namespace server
