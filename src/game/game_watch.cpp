#include "game/game_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include "progress/events.h"
#include "util/line_reader.h"
#include "util/unicode.h"

namespace game {

namespace {

constexpr std::string_view kCrashPhrase = "crash report saved to";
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
      if (ready < 0 || fds[1].revents != 0) return;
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
  const std::string_view rest = util::trim(line.substr(at + kCrashPhrase.size()));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

class GameWatch {
 public:
  static void start(GameProcess& game, LineHandler on_line, ExitHandler on_exit);

 private:
  // Waits for the end of the game, then for the launch's mark; false when the watch stops first.
  static std::optional<util::ExitStatus> wait_for_end(GameProcess& game);
};

void GameWatch::start(GameProcess& game, LineHandler on_line, ExitHandler on_exit) {
  util::UniqueFd out = game.child().take_stdout();
  util::UniqueFd err = game.child().take_stderr();
  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC) == 0) {
    game.stop_read_.reset(stop_pipe[0]);
    game.stop_write_.reset(stop_pipe[1]);
  }
  const int stop = game.stop_read_.get();

  struct Shared {
    std::mutex line_mutex;
    LineHandler on_line;
    std::mutex crash_mutex;
    std::optional<std::string> crash_report;
  };
  auto shared = std::make_shared<Shared>();
  shared->on_line = std::move(on_line);
  auto deliver = [shared](std::string_view line) {
    std::lock_guard lock(shared->line_mutex);
    if (shared->on_line) shared->on_line(line);
  };

  // Minecraft Java names its crash report on standard output, other clients on error output.
  auto read = [stop, deliver, shared](util::UniqueFd fd) {
    read_lines(std::move(fd), stop, [&](std::string_view line) {
      if (auto path = crash_report_in(line)) {
        std::lock_guard lock(shared->crash_mutex);
        shared->crash_report = std::move(path);
      }
      deliver(line);
    });
  };
  std::thread out_reader([fd = std::move(out), read]() mutable { read(std::move(fd)); });
  std::thread err_reader([fd = std::move(err), read]() mutable { read(std::move(fd)); });
  // The waiter joins the readers it was handed; the game joins the waiter.
  game.end_reported_ = false;
  game.threads_.emplace_back([&game, shared, on_exit = std::move(on_exit), out_reader = std::move(out_reader),
                              err_reader = std::move(err_reader)]() mutable {
    std::optional<util::ExitStatus> status = wait_for_end(game);
    out_reader.join();
    err_reader.join();
    if (status && on_exit) {
      std::optional<std::string> crash;
      {
        std::lock_guard lock(shared->crash_mutex);
        crash = shared->crash_report;
      }
      on_exit(status->code, std::move(crash));
    }
    game.end_reported_ = true;
  });
}

std::optional<util::ExitStatus> GameWatch::wait_for_end(GameProcess& game) {
  std::unique_lock lock(game.gate_mutex_);
  std::optional<util::ExitStatus> status;
  while (!game.stopping_ && !(status = game.child().try_wait())) game.gate_.wait_for(lock, kExitPoll);
  game.gate_.wait(lock, [&] { return game.started_ || game.stopping_; });
  if (game.stopping_) return std::nullopt;
  return status;
}

std::shared_ptr<GameProcess> spawn_game_output_readers(std::shared_ptr<util::Child> child, LineHandler on_line,
                                                       ExitHandler on_exit) {
  auto game = std::make_shared<GameProcess>(std::move(child));
  GameWatch::start(*game, std::move(on_line), std::move(on_exit));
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

void emit_game_log(util::Shell& shell, std::string_view line) { progress::emit_log(shell, "game", line); }

void report_game_exit(util::Shell& shell, std::optional<int> code, std::optional<std::string> crash_report) {
  GameState state{false, code, exit_reason(code), std::move(crash_report)};
  for (util::WindowOp op : {util::WindowOp::Unminimize, util::WindowOp::Show, util::WindowOp::SetFocus})
    shell.window(op);
  emit_game_state(shell, state);
}

}  // namespace game
