// The one shared state of the running application, handed to commands as "state". Each
// part keeps its own rules and lock; nothing locks the whole record.
#pragma once

#include <atomic>
#include <memory>

#include "game/game_process.h"
#include "lib/task_slot.h"
#include "server/runtime.h"
#include "versions/ready_cache.h"

namespace lib {

struct AppState {
  std::shared_ptr<server::ServerRuntime> server = std::make_shared<server::ServerRuntime>();
  TaskSlot task;              // the busy flag, the cancel flag and the running step's child
  game::GameSlot game;     // the running game
  versions::ReadyCache ready;  // the last readiness check of a build
  std::atomic<bool> content_watch_started{false};  // one content watcher per application
};

}  // namespace lib

// Threads: every part may be used from any thread (the commands' thread, the tasks', the
// game's watch and the local server's threads); the record itself is made before the first
// command and goes after the last task has been joined.
