#include "server/watch.h"

#include <signal.h>

#include <thread>

#include "server/console.h"
#include "util/line_reader.h"
#include "util/stop_sleep.h"

namespace server {

namespace {

constexpr std::string_view kLogEvent = "server-log";
constexpr std::string_view kStateEvent = "server-state";

// The readers still draining the run's pipes; the waiter ends the run only after both.
struct OpenReaders {
  std::mutex mutex;
  std::condition_variable_any done;
  int open = 2;

  void finished() {
    std::lock_guard lock(mutex);
    --open;
    done.notify_all();
  }
  bool wait(std::stop_token stop) {
    std::unique_lock lock(mutex);
    return done.wait(lock, stop, [&] { return open == 0; });
  }
};

void read_console(util::UniqueFd fd, const ServerHost& host, ConsoleFeed& feed, std::stop_token stop) {
  util::read_lines_until(
      fd,
      [&](std::string_view line) {
        feed.line(line);
        if (apply_console_line(*host.runtime, line)) feed.state(server_state(host));
      },
      [&] { return stop.stop_requested(); });
}

// How the waiter saw the end of its run.
struct RunEnd {
  bool own = false;  // the run was still recorded when its exit was seen
  std::optional<std::int32_t> code;
  pid_t pid = -1;
};

std::optional<RunEnd> wait_for_exit(ServerRuntime& runtime, std::uint64_t run, const util::Child& child,
                                    std::stop_token stop) {
  for (;;) {
    std::optional<RunEnd> end = runtime.process.with([&](std::optional<ServerProcess>& p) -> std::optional<RunEnd> {
      // A status read saw the exit first and emptied the slot: the group is still this run's.
      if (!p) return RunEnd{false, std::nullopt, child.pid()};
      if (p->run != run) return RunEnd{};
      const std::optional<util::ExitStatus> status = p->child->try_wait();
      if (!status) return std::nullopt;
      return RunEnd{true, status->code ? std::optional<std::int32_t>(*status->code) : std::nullopt, p->child->pid()};
    });
    if (end) return end;
    if (!util::sleep_unless_stopped(stop, kExitPoll)) return std::nullopt;
  }
}

// The run is over: its exit code, an empty slot, phase unset, nobody online. A later run
// that is already recorded is left alone.
bool finish_run(ServerRuntime& runtime, std::uint64_t run, const RunEnd& end) {
  return runtime.process.with([&](std::optional<ServerProcess>& p) {
    if (p && p->run != run) return false;
    if (end.own && p) {
      runtime.last_exit.set(end.code);
      p.reset();
    }
    runtime.phase_cell.set(std::nullopt);
    runtime.players.with([](std::set<std::string>& names) { names.clear(); });
    return true;
  });
}

void server_waiter(const ServerHost& host, std::uint64_t run, std::shared_ptr<util::Child> child,
                   std::shared_ptr<OpenReaders> readers, std::shared_ptr<ConsoleFeed> feed, std::stop_token stop) {
  std::optional<RunEnd> end = wait_for_exit(*host.runtime, run, *child, stop);
  if (!end) {
    child->kill();  // the launcher is closing: no server is left running without its console
    feed->close();
    return;
  }
  // What the server left behind in its process group would hold the pipes open: the group
  // goes with its leader. The leader's id is not reused while the group still has members.
  if (end->pid > 0) ::kill(-end->pid, SIGKILL);
  if (!readers->wait(stop)) {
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

void ConsoleFeed::push(Item item) {
  if (!item.state) {
    bytes_ += item.line.size();
    ++lines_;
  }
  items_.push_back(std::move(item));
  ready_.notify_one();
}

void ConsoleFeed::line(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  if (lines_ >= limits_.lines || bytes_ + text.size() > limits_.bytes) {
    ++skipped_;
    ++dropped_;
    return;
  }
  if (skipped_ > 0) push({false, skipped_lines_note(std::exchange(skipped_, 0)), {}});
  push({false, std::string(text), {}});
}

void ConsoleFeed::state(util::Json status) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  if (skipped_ > 0) push({false, skipped_lines_note(std::exchange(skipped_, 0)), {}});
  push({true, {}, std::move(status)});
}

void ConsoleFeed::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  if (skipped_ > 0) push({false, skipped_lines_note(std::exchange(skipped_, 0)), {}});
  closed_ = true;
  ready_.notify_all();
}

std::uint64_t ConsoleFeed::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void ConsoleFeed::run(util::Shell& shell, std::stop_token stop) {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait(lock, stop, [&] { return !items_.empty() || closed_; })) return;
      if (items_.empty()) return;  // closed and sent
      item = std::move(items_.front());
      items_.pop_front();
      if (!item.state) {
        bytes_ -= item.line.size();
        --lines_;
      }
    }
    if (item.state) shell.emit(kStateEvent, item.status);
    else shell.emit(kLogEvent, util::Json{{"line", std::move(item.line)}});
  }
}

bool apply_console_line(ServerRuntime& runtime, std::string_view line) {
  const ConsoleEvent event = read_console_line(line);
  using Kind = ConsoleEvent::Kind;
  switch (event.kind) {
    case Kind::Running: runtime.phase_cell.set(ServerPhase::Running); return true;
    case Kind::Stopping: runtime.phase_cell.set(ServerPhase::Stopping); return true;
    case Kind::Joined:
      return runtime.players.with([&](std::set<std::string>& names) { return names.insert(event.player).second; });
    case Kind::Left:
      return runtime.players.with([&](std::set<std::string>& names) { return names.erase(event.player) > 0; });
    case Kind::None: break;
  }
  return false;
}

bool follow_server(const ServerHost& host, std::uint64_t run, std::shared_ptr<util::Child> child, util::UniqueFd out,
                   util::UniqueFd err, std::shared_ptr<ConsoleFeed> feed) {
  auto readers = std::make_shared<OpenReaders>();
  auto reader = [host, feed, readers](std::shared_ptr<util::UniqueFd> fd) {
    return [host, feed, readers, fd](std::stop_token stop) {
      read_console(std::move(*fd), host, *feed, stop);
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
