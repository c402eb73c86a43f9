#include "game/game_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <cstring>
#include <utility>

#include "util/line_reader.h"
#include "util/unicode.h"

namespace game {

namespace {

constexpr std::string_view kCrashPhrase = "crash report saved to";
// Minecraft Java sets its crash line apart with this marker on both sides of the phrase:
// "#@!@# Game crashed! Crash report saved to: #@!@# <path>".
constexpr std::string_view kJavaMarker = "#@!@#";
constexpr std::size_t kReadBuffer = 8 * 1024;

}  // namespace

void read_lines(util::UniqueFd fd, const std::function<void(std::string_view)>& deliver) {
  read_lines(std::move(fd), -1, deliver);
}

void read_lines(util::UniqueFd fd, int stop, const std::function<void(std::string_view)>& deliver) {
  if (!fd) return;
  util::LineSplitter splitter(deliver);
  char buffer[kReadBuffer];
  for (;;) {
    if (stop >= 0) {
      pollfd fds[2] = {{fd.get(), POLLIN, 0}, {stop, POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || fds[1].revents != 0) break;
    }
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  splitter.end();
}

std::optional<std::string> crash_report_in(std::string_view line) {
  // The phrase is ASCII, so folding ASCII letters is enough; bytes of other characters
  // never equal an ASCII letter.
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const auto found = std::search(line.begin(), line.end(), kCrashPhrase.begin(), kCrashPhrase.end(),
                                 [&](char a, char b) { return fold(a) == b; });
  if (found == line.end()) return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(found - line.begin());
  std::string_view rest = line.substr(at + kCrashPhrase.size());
  if (const std::size_t marker = rest.find(kJavaMarker); marker != std::string_view::npos)
    rest.remove_prefix(marker + kJavaMarker.size());
  rest = util::trim(rest);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

namespace {

// What the readers share: the page's line handler (one call at a time) and the last crash
// report named on either stream.
struct Lines {
  std::mutex line_mutex;
  LineHandler on_line;
  std::mutex crash_mutex;
  std::optional<std::string> crash_report;
};

// Minecraft Java names its crash report on standard output, other clients on error output.
void read_game_output(util::UniqueFd fd, GameWatchState& watch, Lines& lines) {
  read_lines(std::move(fd), watch.stop_read.get(), [&](std::string_view line) {
    if (auto path = crash_report_in(line)) {
      std::lock_guard lock(lines.crash_mutex);
      lines.crash_report = std::move(path);
    }
    std::lock_guard lock(lines.line_mutex);
    if (lines.on_line) lines.on_line(line);
  });
  {
    std::lock_guard lock(watch.mutex);
    --watch.open_readers;
  }
  watch.changed.notify_all();
}

// Waits for the end of the game, then for the launch's mark and for both readers, which get
// `grace` after the end to drain their pipes before they are cut short; nothing when the
// watch stops first.
std::optional<util::ExitStatus> wait_for_end(GameWatchState& watch, util::Child& child,
                                             std::chrono::milliseconds grace) {
  std::unique_lock lock(watch.mutex);
  std::optional<util::ExitStatus> status;
  // Once both pipes have closed the game is as good as gone: look again soon, then less often.
  std::chrono::milliseconds drained_poll{10};
  while (!watch.stopping && !(status = child.try_wait())) {
    if (watch.open_readers > 0) {
      watch.changed.wait_for(lock, kExitPoll);
    } else {
      watch.changed.wait_for(lock, drained_poll);
      drained_poll = std::min(drained_poll * 2, std::chrono::milliseconds(kExitPoll));
    }
  }
  const auto drained = [&] { return watch.stopping || (watch.started && watch.open_readers == 0); };
  if (!watch.changed.wait_for(lock, grace, [&] { return drained() || watch.readers_cut(); })) {
    watch.stop_write.reset();  // the readers stop where they are
    watch.changed.notify_all();
  }
  watch.changed.wait(lock, drained);
  if (watch.stopping) return std::nullopt;
  return status;
}

void wait_and_report(GameWatchState& watch, util::Child& child, Lines& lines, const ExitHandler& on_exit,
                     std::chrono::milliseconds grace) {
  const std::optional<util::ExitStatus> status = wait_for_end(watch, child, grace);
  if (status && on_exit) {
    std::optional<std::string> crash;
    {
      std::lock_guard lock(lines.crash_mutex);
      crash = lines.crash_report;
    }
    on_exit(status->code, std::move(crash));
  }
  {
    std::lock_guard lock(watch.mutex);
    watch.reported = true;
  }
  watch.changed.notify_all();
}

}  // namespace

util::Result<std::shared_ptr<GameProcess>> spawn_game_output_readers(std::shared_ptr<util::Child> child,
                                                                     LineHandler on_line, ExitHandler on_exit,
                                                                     const util::ThreadStarter& start_thread,
                                                                     std::chrono::milliseconds end_grace) {
  auto game = std::make_shared<GameProcess>(child);
  const std::shared_ptr<GameWatchState> watch = game->watch();
  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    child->kill();
    return util::error(util::ErrorKind::Io, std::string("Не удалось следить за игрой: ") + std::strerror(errno));
  }
  watch->stop_read.reset(stop_pipe[0]);
  watch->stop_write.reset(stop_pipe[1]);
  watch->open_readers = 2;
  watch->reported = false;
  auto lines = std::make_shared<Lines>();
  lines->on_line = std::move(on_line);

  // Each thread holds what it uses; the runner's stop request ends the watch like the game's end.
  auto reader = [watch, lines](util::UniqueFd fd) {
    return [watch, lines, fd = std::make_shared<util::UniqueFd>(std::move(fd))](std::stop_token stop) {
      std::stop_callback on_stop(stop, [&] { watch->stop(); });
      read_game_output(std::move(*fd), *watch, *lines);
    };
  };
  const bool started =
      start_thread(reader(child->take_stdout())) && start_thread(reader(child->take_stderr())) &&
      start_thread([watch, child, lines, on_exit = std::move(on_exit), end_grace](std::stop_token stop) {
        std::stop_callback on_stop(stop, [&] { watch->stop(); });
        wait_and_report(*watch, *child, *lines, on_exit, end_grace);
      });
  if (!started) {
    // The launcher is closing: a game it can no longer follow is not left behind.
    watch->stop();
    child->kill();
    return util::error(util::ErrorKind::Cancelled, "Лаунчер закрывается");
  }
  return game;
}

util::Json to_json(const GameState& state) {
  return util::Json{{"running", state.running},
                    {"code", state.code ? util::Json(*state.code) : util::Json(nullptr)},
                    {"reason", state.reason},
                    {"crash_report", state.crash_report ? util::Json(*state.crash_report) : util::Json(nullptr)}};
}

std::string exit_reason(std::optional<int> code) {
  if (!code) return "Игра остановлена";
  switch (*code) {
    case 0: return "Игра закрыта";
    case 1: return "Игра завершилась с ошибкой";
    case 2: return "Игра не приняла параметры запуска (проверьте доп. аргументы)";
    case 101: return "Игра аварийно завершилась";
    default: return "Игра завершилась с неожиданным кодом";
  }
}

void emit_game_state(util::Shell& shell, const GameState& state) { shell.emit("game-state", to_json(state)); }

void report_game_exit(util::Shell& shell, std::optional<int> code, std::optional<std::string> crash_report) {
  GameState state{false, code, exit_reason(code), std::move(crash_report)};
  for (util::WindowOp op : {util::WindowOp::Unminimize, util::WindowOp::Show, util::WindowOp::SetFocus})
    shell.window(op);
  emit_game_state(shell, state);
}

}  // namespace game
