// The running game as AppState holds it. Lock order: AppState's game slot, then the child
// (whose own lock guards its status, so a kill never reaches a reused process id).
// The output readers and exit waiter of the game come with the launch.
#pragma once

#include <memory>

#include "lib/app_state.h"
#include "util/process.h"

namespace horizon {

class GameProcess {
 public:
  explicit GameProcess(std::shared_ptr<util::Child> child) : child_(std::move(child)) {}
  util::Child& child() { return *child_; }

 private:
  std::shared_ptr<util::Child> child_;
};

// True while the game in the slot runs; an ended game (or an unreadable status) empties it.
bool is_game_running(lib::AppState& state);

}  // namespace horizon
