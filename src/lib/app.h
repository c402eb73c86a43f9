// The application handle: the shared state, the window and page, and the runtime.
#pragma once

#include "lib/app_state.h"
#include "lib/runtime.h"
#include "lib/shell.h"

namespace lib {

struct App {
  explicit App(Shell& s, RuntimeOptions options = {}) : shell(s), runtime(options) {}
  Shell& shell;
  AppState state;
  Runtime runtime;  // last: joined before the state goes away
};

}  // namespace lib
