// The page's two self-update commands: `app_update_check` asks the channel and answers null
// or the offered update; `app_update_install` downloads and checks the pending update,
// holds the task lease from its last tests to the end (so no setup or launch can start while
// the program is replaced), bars local server starts to the end as well and stops the
// running server, installs and restarts into the new
// program. Both run as runtime tasks. Once the application quits (the channel is closed)
// a running check or download ends, so does the wait for the local server, and no install
// or restart follows.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "app_update/updater.h"
#include "lib/app.h"
#include "lib/router.h"
#include "server/runtime.h"

namespace lib {

inline constexpr const char* kCloseGameText = "Сначала закройте игру";
inline constexpr const char* kCloseGameAndTasksText = "Сначала закройте игру и дождитесь окончания задач";
inline constexpr const char* kInstallRunningText = "Обновление уже устанавливается";

// Replaces the process with the program at the path; returns only when that failed.
using Restart = std::function<util::Status(const std::filesystem::path& program)>;

// The restart of the running program: the single-instance claim given up, then the exec.
// When the exec fails the claim is taken back; when even that fails, another launcher may be
// running on the same data, so this one notes why in `log` ("launcher.log") and ends.
Restart process_restart(util::Shell& shell, std::filesystem::path log);

CommandResult app_update_check(App& app, const Args& args);
CommandResult app_update_install(App& app, const Args& args);

// What ends the install's wait for the local server: the application's close (which kills
// the server and cancels the install at once) and the longest wait for it to obey "stop".
struct InstallStops {
  std::stop_token closing;
  std::chrono::milliseconds server_deadline = server::kExitStopDeadline;
};

// The install on a given channel and restart. Answers only on a refusal or a failure (or,
// with a restart that returns success, as tests give it, null).
CommandResult install_update(app_update::Updater& updater, AppState& state, const Restart& restart,
                             const InstallStops& stops = {});

}  // namespace lib
