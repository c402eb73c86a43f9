#include "server/control.h"

#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "util/stop_sleep.h"
#include "util/unicode.h"

namespace server {

namespace {

using Clock = std::chrono::steady_clock;

util::Error console_error(int err) {
  return util::error(util::ErrorKind::Io, std::string("Консоль сервера: ") + std::strerror(err));
}

// Waits up to 50 ms for room in the pipe.
void wait_for_room(int fd) {
  pollfd room{fd, POLLOUT, 0};
  ::poll(&room, 1, 50);
}

// Writes as much of `bytes` as the pipe takes before `until`; the bytes left stay in `bytes`.
util::Status write_until(int fd, std::string& bytes, Clock::time_point until) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && Clock::now() < until) {
      wait_for_room(fd);
      continue;
    }
    if (n < 0) {
      const int err = errno;
      bytes.erase(0, done);
      return console_error(err);
    }
    done += static_cast<std::size_t>(n);
  }
  bytes.clear();
  return {};
}

// A line of at most PIPE_BUF bytes goes into the pipe in one write or not at all.
util::Status write_whole(int fd, const std::string& line, Clock::time_point until) {
  for (;;) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) return {};
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && Clock::now() < until) {
      wait_for_room(fd);
      continue;
    }
    return console_error(n < 0 ? errno : EIO);
  }
}

}  // namespace

util::Status send_server_line(ServerRuntime& runtime, std::string_view text) {
  std::string_view line = util::trim(text);
  while (!line.empty() && line.front() == '/') line.remove_prefix(1);
  if (line.empty()) return {};
  if (line.find_first_of("\r\n") != std::string_view::npos)
    return util::error(util::ErrorKind::BadInput, "Команда — одна строка");
  std::string bytes = std::string(line) + "\n";
  return runtime.process.with([&](std::optional<ServerProcess>& p) -> util::Status {
    if (!p) return util::error(util::ErrorKind::Refused, "Сервер не запущен");
    // The pipe does not block: a server that has stopped reading gets a bounded wait for
    // room, so the slot's lock is never held for long.
    const auto until = Clock::now() + kConsoleWriteWait;
    const int fd = p->stdin_pipe.get();
    if (!p->console_rest.empty()) {
      if (auto rest = write_until(fd, p->console_rest, until); !rest) return rest;
    }
    if (bytes.size() <= PIPE_BUF) return write_whole(fd, bytes, until);
    // Longer lines can only go in pieces; once a piece went, what is left when the wait ends
    // goes first next time.
    const std::size_t whole = bytes.size();
    util::Status written = write_until(fd, bytes, until);
    if (bytes.size() < whole) p->console_rest = std::move(bytes);
    return written;
  });
}

namespace {

void stop_watchdog(std::shared_ptr<ServerRuntime> runtime, std::uint64_t run, std::chrono::milliseconds deadline,
                   std::stop_token stop) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (std::chrono::steady_clock::now() >= until) return kill_server(*runtime, run);
    const bool watched = runtime->process.with(
        [&](const std::optional<ServerProcess>& p) { return p && p->run == run && !p->child->try_wait(); });
    if (!watched) return;
    if (!util::sleep_unless_stopped(stop, std::chrono::milliseconds(200))) return;
  }
}

}  // namespace

void stop_server(const std::shared_ptr<ServerRuntime>& runtime, const ThreadStarter& start_thread, std::chrono::milliseconds deadline) {
  if (runtime->phase() == ServerPhase::Stopped) return;
  // The phase of the run now recorded, under the slot's lock as the console readers write it.
  const std::optional<std::uint64_t> run =
      runtime->process.with([&](const std::optional<ServerProcess>& p) -> std::optional<std::uint64_t> {
        if (!p) return std::nullopt;
        runtime->phase_cell.set(ServerPhase::Stopping);
        return p->run;
      });
  if (!run) return;
  (void)send_server_line(*runtime, "stop");
  if (!start_thread) return;
  start_thread([shared = runtime, run = *run, deadline](std::stop_token stop) { stop_watchdog(shared, run, deadline, stop); });
}

}  // namespace server
