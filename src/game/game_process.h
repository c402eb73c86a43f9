// The running game: its child process and the threads that follow it (two output readers and
// the exit waiter, see game_watch.h), and the slot the application keeps it in.
// Lock order: the slot, then the child (whose own lock guards its status, so a kill never
// reaches a reused process id).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/guarded.h"
#include "util/process.h"
#include "util/unique_fd.h"

namespace game {

class GameProcess {
 public:
  // A game nobody watches (its threads are added by spawn_game_output_readers).
  explicit GameProcess(std::shared_ptr<util::Child> child) : child_(std::move(child)) {}
  // Stops following the game (the game itself keeps running) and joins the threads.
  ~GameProcess();
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;

  util::Child& child() { return *child_; }

  // The launch has published the game and its start: only from now on may the exit waiter
  // report the end, so the page never hears the end before the start.
  void mark_started();

  // True once the exit waiter has reported the end (or will never report one): until then
  // the slot keeps an ended game, since dropping it would stop the waiter before it speaks.
  bool end_reported() const { return end_reported_; }

 private:
  friend class GameWatch;
  std::shared_ptr<util::Child> child_;
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  bool started_ = false;
  bool stopping_ = false;
  std::atomic<bool> end_reported_ = true;  // a game nobody watches has nothing to report
  util::UniqueFd stop_read_, stop_write_;  // closing the write end wakes the readers
  std::vector<std::thread> threads_;
};

// Where the application keeps the running game.
class GameSlot {
 public:
  // True while the game in the slot runs; an ended game (or an unreadable status) empties it
  // once its end has been reported.
  bool running();
  std::shared_ptr<GameProcess> get() const { return game_.get(); }
  void set(std::shared_ptr<GameProcess> game);
  // SIGKILL to the game's process group unless it has already been collected; the slot
  // stays, the exit waiter reports the end.
  void stop();

 private:
  util::Guarded<std::shared_ptr<GameProcess>> game_;
};

}  // namespace game
