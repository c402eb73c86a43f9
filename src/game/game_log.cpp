/*
 * Passes the game's output lines to the page through a shared LineFeed that drops the oldest
 * unsent lines when behind. The game's end is reported only after the feed has been closed and
 * every line before it has been sent.
 */
#include "game/game_log.h"

#include <utility>

#include "game/game_watch.h"

namespace game {

std::string skipped_game_lines_note(std::uint64_t count) {
  return "[Cubrel] Журнал не успевал за игрой: пропущено строк вывода игры: " + std::to_string(count);
}

GameLog::GameLog(util::Shell& shell, progress::FeedLimits limits)
    : shell_(shell),
      feed_(std::make_shared<progress::LineFeed>(
          progress::FeedFormat{"log", {{"source", "game"}}, skipped_game_lines_note, progress::Overflow::Oldest},
          limits)) {}

std::shared_ptr<GameLog> GameLog::start(util::Shell& shell, const util::ThreadStarter& start_thread,
                                        progress::FeedLimits limits) {
  auto log = std::make_shared<GameLog>(shell, limits);
  // The thread holds its own share of the feed, so the emitter can keep running on it even after
  // the GameLog is gone. When the starter refuses the thread, no GameLog is returned.
  const bool started = start_thread([feed = log->feed_, &shell](std::stop_token stop) { feed->run(shell, stop); });
  if (!started) return nullptr;
  return log;
}

GameLog::~GameLog() { feed_->close(); }

void GameLog::line(std::string_view text) { feed_->line(text); }

void GameLog::report_exit(std::optional<int> code, std::optional<std::string> crash_report) {
  // Closing first and then waiting for the send keeps the order: the end event reaches the page
  // after every earlier line.
  feed_->close();
  feed_->wait_sent();
  report_game_exit(shell_, code, std::move(crash_report));
}

}  // namespace game
