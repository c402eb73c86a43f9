// The application handle: the window and page, the environment, the shared state, the owner
// of the long tasks and the runtime of the commands. Its end cancels the running task, lets
// queued and running commands finish, joins every task, and only then lets the state and the
// environment go.
#pragma once

#include <memory>

#include "lib/app_state.h"
#include "lib/env.h"
#include "lib/runtime.h"
#include "lib/task_runner.h"
#include "util/shell.h"

namespace lib {

using util::Shell;
using util::WindowOp;

class App {
 public:
  App(Shell& shell, std::unique_ptr<Env> env, RuntimeOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Env& env() { return *env_; }

  Shell& shell;

 private:
  std::unique_ptr<Env> env_;

 public:
  AppState state;
  TaskRunner tasks;
  Runtime runtime;
};

}  // namespace lib
