// The running game's output on its way to the page, and its end. The output readers hand
// each line to a feed (progress::LineFeed) and never wait for the page: while the page is
// behind, the oldest lines it has not been sent are dropped, with one journal line per gap
// saying how many; the page gets many lines per script call, each call after it has run the
// one before. The end is reported once every line before it has been sent.
// Events: "log" {source "game", line} per line (never written to "launcher.log"), a gap's
// note with "dropped" (the count) added, and "game-state" for the end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "progress/line_feed.h"
#include "util/shell.h"
#include "util/threads.h"

namespace game {

// The backlog between the readers and the page: fewer lines than the journal keeps (4000), so
// the note of a flood's last gap stays in the journal with the lines after it.
inline constexpr progress::FeedLimits kGameBacklog{3000, 2u << 20};

// The journal line telling of `count` dropped output lines.
std::string skipped_game_lines_note(std::uint64_t count);

class GameLog {
 public:
  // Starts the feed's emitter on `start_thread`; nothing once the launcher is closing. The
  // shell outlives every thread `start_thread` starts.
  static std::shared_ptr<GameLog> start(util::Shell& shell, const util::ThreadStarter& start_thread,
                                        progress::FeedLimits limits = kGameBacklog);
  GameLog(util::Shell& shell, progress::FeedLimits limits);
  // The emitter sends what is left and ends.
  ~GameLog();
  GameLog(const GameLog&) = delete;
  GameLog& operator=(const GameLog&) = delete;

  // Any thread, one line at a time; never waits for the page.
  void line(std::string_view text);
  // After the game's last line: waits until every line has been sent, then restores the
  // window and emits the end (report_game_exit).
  void report_exit(std::optional<int> code, std::optional<std::string> crash_report);

  std::uint64_t dropped() const { return feed_->dropped(); }

 private:
  util::Shell& shell_;
  std::shared_ptr<progress::LineFeed> feed_;
};

}  // namespace game
