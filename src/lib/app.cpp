#include "lib/app.h"

namespace lib {

App::App(Shell& s, std::unique_ptr<Env> env, RuntimeOptions options)
    : shell(s), env_(std::move(env)), runtime(options) {}

App::~App() {
  // A running update check or download ends now, and no install or restart follows the quit.
  env_->updater().close();
  // New tasks are refused from here on, so a command still queued cannot start one.
  state.task.cancel();
  tasks.close();
  runtime.join();
}

}  // namespace lib
