#include "server/control.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "util/stop_sleep.h"
#include "util/unicode.h"

namespace server {

util::Status send_server_line(ServerRuntime& runtime, std::string_view text) {
  std::string_view line = util::trim(text);
  while (!line.empty() && line.front() == '/') line.remove_prefix(1);
  if (line.empty()) return {};
  if (line.find_first_of("\r\n") != std::string_view::npos)
    return util::error(util::ErrorKind::BadInput, "Команда — одна строка");
  const std::string bytes = std::string(line) + "\n";
  return runtime.process.with([&](std::optional<ServerProcess>& p) -> util::Status {
    if (!p) return util::error(util::ErrorKind::Refused, "Сервер не запущен");
    // The pipe does not block: a server that has stopped reading gets a bounded wait for
    // room, so the slot's lock is never held for long.
    const auto until = std::chrono::steady_clock::now() + kConsoleWriteWait;
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(p->stdin_pipe.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN && std::chrono::steady_clock::now() < until) {
        pollfd room{p->stdin_pipe.get(), POLLOUT, 0};
        ::poll(&room, 1, 50);
        continue;
      }
      if (n < 0) return util::error(util::ErrorKind::Io, std::string("Консоль сервера: ") + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    return {};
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
  runtime->phase_cell.set(ServerPhase::Stopping);
  (void)send_server_line(*runtime, "stop");
  const std::optional<std::uint64_t> run = runtime->process.with(
      [](const std::optional<ServerProcess>& p) { return p ? std::optional<std::uint64_t>(p->run) : std::nullopt; });
  if (!run || !start_thread) return;
  start_thread([shared = runtime, run = *run, deadline](std::stop_token stop) { stop_watchdog(shared, run, deadline, stop); });
}

}  // namespace server
