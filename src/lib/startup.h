// The window-independent parts of start-up and exit, called by the shell.
#pragma once

#include <chrono>
#include <stop_token>

#include "lib/app.h"
#include "util/result.h"

namespace lib {

// The setup hook: creates the data directory, removes what an interrupted self-update left
// beside the program, and arms the fail-safe (a task of the runner) that shows a window the
// page never showed. The error is the system's text.
util::Status setup_app(App& app, std::chrono::milliseconds failsafe_delay = std::chrono::seconds(4));

// Body of the fail-safe: after `delay`, shows the window when it is still hidden; a stop
// requested meanwhile ends it at once.
void show_main_window_fallback(Shell& shell, std::chrono::milliseconds delay, std::stop_token stop = {});

// A second start of the program: unminimize, show and focus the running window.
void on_second_instance(Shell& shell);

// The application exits: no local server starts any more (a start in flight has recorded
// its server first or is refused), and a running one is stopped and waited for.
void on_exit(App& app);

}  // namespace lib
