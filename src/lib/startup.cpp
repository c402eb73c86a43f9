#include "lib/startup.h"

#include <filesystem>
#include <thread>

#include "util/data_dir.h"

namespace lib {

util::Status setup_app(App& app, std::chrono::milliseconds failsafe_delay) {
  std::error_code ec;
  std::filesystem::create_directories(util::data_dir(), ec);
  if (ec) return util::error(ec.message());
  std::thread([&shell = app.shell, failsafe_delay] {
    show_main_window_fallback(shell, failsafe_delay);
  }).detach();
  return {};
}

void show_main_window_fallback(Shell& shell, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  if (shell.is_visible() == false) shell.window(WindowOp::Show);
}

void on_second_instance(Shell& shell) {
  shell.window(WindowOp::Unminimize);
  shell.window(WindowOp::Show);
  shell.window(WindowOp::SetFocus);
}

void on_exit(App& app) { server::stop_server_and_wait(*app.state.server); }

}  // namespace lib
