#include "lib/app.h"

namespace lib {

App::App(Shell& s, std::unique_ptr<Env> env, RuntimeOptions options)
    : shell(s), env_(std::move(env)), runtime(options) {}

App::~App() {
  // Outside waits end first, so neither a command nor a task sits out a stalled peer; a
  // running update check or download ends too, and no install or restart follows the quit.
  env_->close();
  env_->updater().close();
  // New tasks are refused from here on, so a command still queued cannot start one.
  state.task.cancel();
  tasks.close();
  runtime.join();
}

}  // namespace lib
