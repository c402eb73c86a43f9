// The program's start-up and exit: the single-instance GTK application "ru.cubrel.launcher",
// the shared state, the command router, the application context and the window "main".
// Runs on the main thread.
#pragma once

namespace shell {

// Starts the launcher, or hands the start to the one already running; ends the process.
[[noreturn]] void run();

}  // namespace shell
