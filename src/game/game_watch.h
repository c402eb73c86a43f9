// Following a started game to its end: two reader threads pass every output line on and
// note the last crash-report path the game printed on either stream, and an exit waiter
// (250 ms polls, quicker once both pipes have closed) reports the end once both readers have
// drained their pipes and the launch has marked the game started. A process the game started
// (a helper, a crash reporter, a browser) may hold the pipes long after the game: once the
// game's own process has ended, the readers get a grace to drain, then stop where they are
// (closing the launcher's ends) and the end is reported with the lines they delivered. The
// threads run on the given starter (the application's task runner, which joins them); the
// GameProcess going, or the runner's stop, ends them.
// Also the game's end event "game-state" (its lines reach the page through game_log.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "game/game_process.h"
#include "util/shell.h"
#include "util/json.h"
#include "util/line_reader.h"
#include "util/process.h"
#include "util/result.h"
#include "util/threads.h"
#include "util/unique_fd.h"

namespace game {

// Called with each output line, from either reader thread (one call at a time).
using LineHandler = std::function<void(std::string_view line)>;
// Called once on the waiter thread: the exit code (none after a signal or an unreadable
// status) and the last crash-report path.
using ExitHandler = std::function<void(std::optional<int> code, std::optional<std::string> crash_report)>;

// A line longer than this is delivered cut to this many bytes (at a character boundary);
// the rest of it up to its line feed is dropped, so no output is held without bound.
inline constexpr std::size_t kMaxLineBytes = util::kMaxLineBytes;

inline constexpr std::chrono::milliseconds kExitPoll{250};
// How long the pipes may stay open after the game's own process has ended.
inline constexpr std::chrono::milliseconds kEndGrace{2000};

// Takes the child's output and error pipes and starts the readers and the waiter on
// `start_thread`. The end is reported only after GameProcess::mark_started(), and at the
// latest `end_grace` after the game's exit was seen (or once marked started, when later).
// When the threads cannot be started (the launcher is closing) the child is killed and the
// answer is "Лаунчер закрывается".
util::Result<std::shared_ptr<GameProcess>> spawn_game_output_readers(std::shared_ptr<util::Child> child,
                                                                     LineHandler on_line, ExitHandler on_exit,
                                                                     const util::ThreadStarter& start_thread,
                                                                     std::chrono::milliseconds end_grace = kEndGrace);

// Reads `fd` to its end, line by line (line feed, with one carriage return before it,
// removed; a last unterminated line counts); lines that are not UTF-8 are skipped.
void read_lines(util::UniqueFd fd, const std::function<void(std::string_view)>& deliver);
// The same, ending early once `stop` is readable or closed at its other end (what is still in
// the pipe is left; a last unterminated line already read is delivered).
void read_lines(util::UniqueFd fd, int stop, const std::function<void(std::string_view)>& deliver);

// The path after "crash report saved to" (ASCII letters in any case) in an output line,
// trimmed; in Minecraft Java's form, where a "#@!@#" marker follows the phrase, the path is
// what comes after that marker. Nothing when the phrase is absent or nothing but white space
// follows it.
std::optional<std::string> crash_report_in(std::string_view line);

// The "game-state" payload.
struct GameState {
  bool running = false;
  std::optional<int> code;
  std::string reason;
  std::optional<std::string> crash_report;
};
util::Json to_json(const GameState& state);

inline constexpr const char* kGameStarted = "Игра запущена";
// The reason text for how the game ended.
std::string exit_reason(std::optional<int> code);

void emit_game_state(util::Shell& shell, const GameState& state);
// Restores the window (unminimize, show, focus; failures ignored) and emits the end.
void report_game_exit(util::Shell& shell, std::optional<int> code, std::optional<std::string> crash_report);

}  // namespace game
