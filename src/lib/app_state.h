// The one shared state of the running application, handed to commands as "state".
// Each field is locked or atomic by itself; nothing locks the whole record.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "server/runtime.h"
#include "util/guarded.h"

namespace util {
class Child;
}
namespace horizon {
class GameProcess;
}

namespace lib {

// The last readiness check of a game build.
struct ReadyEntry {
  std::string tag;
  bool ready = false;
};

struct AppState {
  std::shared_ptr<server::ServerRuntime> server = std::make_shared<server::ServerRuntime>();
  // Set by cancel_task, cleared when a task is admitted; every task's Progress shares it.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  // The child process of the running setup step, killed by cancel_task.
  util::Guarded<std::shared_ptr<util::Child>> task_child;
  // The running game.
  util::Guarded<std::shared_ptr<horizon::GameProcess>> game;
  util::Guarded<std::optional<ReadyEntry>> ready_cache;
  // Raised whenever the readiness cache is emptied, so a check started before drops its answer.
  std::atomic<std::uint64_t> ready_generation{0};
  // Admits one setup or launch task at a time.
  std::atomic<bool> busy{false};
};

}  // namespace lib
