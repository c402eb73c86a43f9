// The page's game start: `play` checks on the command thread, in a fixed order, that a
// launch may begin, takes the task lease and starts the launch task on the task runner.
// The launch is a list of named steps (`launch_steps`): the launcher's update check, the
// installation, the session check with the account service, the server re-check,
// "servers.dat" and the start of the client, which is handed to the game watch. Its outcome
// reaches the page only as "game-state" and "task-done" of kind "play". Also `stop_game`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app_update/check.h"
#include "brand/brand.h"
#include "horizon/launch.h"
#include "game/quick_play.h"
#include "lib/router.h"
#include "lib/settings.h"
#include "lib/setup.h"
#include "lib/task_slot.h"
#include "progress/progress.h"
#include "util/result.h"
#include "util/threads.h"
#include "versions/installed.h"

namespace account {
class Context;
}

namespace lib {

// What the checks and the launch read from outside; the live inputs use the process's
// account context, data directory, settings file, current catalogue and update check.
struct PlayInputs {
  util::Shell* shell = nullptr;  // where the game's lines and end go
  util::ThreadStarter start_thread;  // where the game's watch runs (nothing: the application's tasks)
  std::filesystem::path data;
  account::Context* account = nullptr;
  std::function<Settings()> settings;  // the stored settings, without the account's nickname
  std::function<util::Result<brand::BrandServer>()> default_server;
  std::function<brand::Brand()> current_brand;
  brand::Brand builtin;  // its `admin` and `allow_other_servers` decide
  // The port of the local server while it runs; nothing otherwise.
  std::function<std::optional<std::uint16_t>()> local_server_port;
  std::function<util::Result<std::optional<app_update::UpdateInfo>>(const app_update::Cancelled&)> check_update;
  std::function<game::OfflineLook(std::uint64_t user_id)> offline_look;
  SetupInputs setup;
};
PlayInputs play_inputs(App& app);

// Host or host:port: "Укажите адрес сервера", "Адрес пишется как host или host:port",
// "Порт должен быть числом от 1 до 65535".
util::Status validate_server_address(std::string_view address);

// What `play` hands to the launch thread.
struct LaunchRequest {
  std::optional<game::QuickPlay> quick;
  std::uint64_t user_id = 0;
  std::uint64_t generation = 0;  // the sign-in the whole launch belongs to
};

// `play` with its `quick` argument (null or missing: none).
CommandResult play_with(App& app, const util::Json& quick, PlayInputs inputs);
CommandResult play(App& app, const Args& args);

// What the steps of one launch share.
struct Launch {
  const LaunchRequest& request;
  const PlayInputs& inputs;
  AppState& state;
  progress::Progress& progress;
  Settings settings;  // the stored settings, then the confirmed nickname in place
  std::optional<versions::Installed> build;
  std::optional<brand::BrandServer> server;
  std::shared_ptr<game::GameProcess> game;
};

// One step of the launch; `undo` (when set) runs in reverse order for the steps that
// succeeded when a later one fails.
struct LaunchStep {
  std::string_view name;
  std::function<util::Status(Launch&)> run;
  std::function<void(Launch&)> undo;
};
const std::vector<LaunchStep>& launch_steps();

// Runs the steps in order; the first failure ends the launch.
util::Status run_launch_steps(Launch& launch, const std::vector<LaunchStep>& steps);

// The launch task's body: the steps, then the game published and its start announced
// before the lease ends (busy given back, "game-state", "task-done", the window minimized),
// and only then may the game's end be reported.
util::Status launch_task(App& app, TaskLease& lease, const LaunchRequest& request, const PlayInputs& inputs);

// Kills a running game's process group; always null.
CommandResult stop_game(App& app, const Args& args);

// The local profile's skin and cape, as the Horizon client takes them offline.
game::OfflineLook local_offline_look(const std::filesystem::path& data, std::uint64_t user_id);

}  // namespace lib
