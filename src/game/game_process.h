// The running game: its child process and what its watch shares with the threads that follow
// it (two output readers and the exit waiter, see game_watch.h), and the slot the
// application keeps it in. The threads run on the application's task runner, which joins
// them; the game only tells them to stop.
// Lock order: the slot, then the child (whose own lock guards its status, so a kill never
// reaches a reused process id).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "util/guarded.h"
#include "util/process.h"
#include "util/unique_fd.h"

namespace game {

// What the game and the threads following it share; each thread holds it for its own run.
struct GameWatchState {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool stopping = false;
  int open_readers = 0;
  // The end report is over (or will never come): set after the report, so the slot lets an
  // ended game go only once the page has heard of its end. A game nobody watches has none.
  std::atomic<bool> reported = true;
  util::UniqueFd stop_read, stop_write;   // closing the write end wakes the readers

  // The watch ends: the readers and the waiter stop without reporting. Idempotent.
  void stop();
  // Only for a game that has ended: the readers stop where they are (a process the game
  // started may hold its pipes for long) and the waiter reports the end without waiting out
  // the grace. Returns at once.
  void report_soon();
  // report_soon, and returns once the waiter has reported the end (or the watch stopped).
  void report_now();
  // Under `mutex`: whether the readers have been told to stop.
  bool readers_cut() const { return !stop_write; }
};

class GameProcess {
 public:
  // A game nobody watches (spawn_game_output_readers starts its watch).
  explicit GameProcess(std::shared_ptr<util::Child> child) : child_(std::move(child)) {}
  // Stops following the game (the game itself keeps running); the threads end by themselves.
  ~GameProcess();
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;

  util::Child& child() { return *child_; }
  const std::shared_ptr<util::Child>& shared_child() const { return child_; }
  const std::shared_ptr<GameWatchState>& watch() const { return watch_; }

  // The launch has published the game and its start: only from now on may the exit waiter
  // report the end, so the page never hears the end before the start.
  void mark_started();

  // True once the exit waiter has reported the end (or will never report one): until then
  // the slot keeps an ended game, since dropping it would stop the waiter before it speaks,
  // and a new game taking the slot has the old one's end sent first.
  bool end_reported() const { return watch_->reported; }

 private:
  std::shared_ptr<util::Child> child_;
  std::shared_ptr<GameWatchState> watch_ = std::make_shared<GameWatchState>();
};

// Where the application keeps the running game.
class GameSlot {
 public:
  // True while the game in the slot runs; an ended game (or an unreadable status) empties it
  // once its end has been reported.
  bool running();
  std::shared_ptr<GameProcess> get() const { return game_.get(); }
  // A game that has ended but not yet been reported (its pipes within their grace) is
  // reported before `game` takes its place, so the page hears of its end first.
  void set(std::shared_ptr<GameProcess> game);
  // SIGKILL to the game's process group unless its exit has already been collected (the
  // group's id may then be another's: what the game left running is left alone); the slot
  // stays, the exit waiter reports the end, at once for a game that had already ended.
  void stop();

 private:
  util::Guarded<std::shared_ptr<GameProcess>> game_;
};

}  // namespace game
