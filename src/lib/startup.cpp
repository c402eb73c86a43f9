/*
 * Prepares the data directory and a delayed window fail-safe at start-up, brings the running
 * window forward on a second start, and shuts down the local server on exit.
 */
#include "lib/startup.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace lib {

util::Status setup_app(App& app, std::chrono::milliseconds failsafe_delay) {
  std::error_code ec;
  // Succeeds when the directory already exists; only a real failure returns Io.
  std::filesystem::create_directories(app.env().data(), ec);
  if (ec) return util::error(util::ErrorKind::Io, ec.message());
  // A kill during an update's install leaves its download and the unfinished program.
  app.env().updater().remove_leftovers();
  Shell& shell = app.shell;
  // Runs on the runner, so closing the runner ends the wait at once.
  if (!app.tasks.start([&shell, failsafe_delay](std::stop_token stop) {
        show_main_window_fallback(shell, failsafe_delay, stop);
      }))
    return util::error(util::ErrorKind::Refused, "Лаунчер закрывается");
  return {};
}

void show_main_window_fallback(Shell& shell, std::chrono::milliseconds delay, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The mutex and condition are local, so nothing ever notifies them; the wait ends after the
  // delay or at a stop.
  wake.wait_for(lock, stop, delay, [] { return false; });  // wakes only for a stop
  if (stop.stop_requested()) return;
  if (shell.is_visible() == false) shell.window(WindowOp::Show);
}

void on_second_instance(Shell& shell) {
  shell.window(WindowOp::Unminimize);
  shell.window(WindowOp::Show);
  shell.window(WindowOp::SetFocus);
}

void on_exit(App& app) {
  // Starts are closed before the stop, so no server can start after it.
  server::close_starts(*app.state.server);
  server::stop_server_and_wait(*app.state.server);
}

}  // namespace lib
