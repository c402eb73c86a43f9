// The page's game start: `play` checks on the command thread, in a fixed order, that a
// launch may begin, takes the busy flag and starts one detached launch thread; the thread
// (`launch_task`) waits for the launcher's update check, completes the installation,
// confirms the session with the account service, checks the server choice again, writes
// "servers.dat", starts the Java or Horizon client and hands it to the game watch. Its
// outcome reaches the page only as "game-state" and "task-done" of kind "play".
// Also `stop_game`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app_update/check.h"
#include "brand/brand.h"
#include "horizon/launch.h"
#include "lib/quick_play.h"
#include "lib/router.h"
#include "lib/settings.h"
#include "lib/setup.h"
#include "util/result.h"

namespace account {
class Context;
}

namespace lib {

// What the checks and the launch read from outside; the live inputs use the process's
// account context, data directory, settings file, current catalogue and update check.
struct PlayInputs {
  std::filesystem::path data;
  account::Context* account = nullptr;
  std::function<Settings()> settings;  // the stored settings, without the account's nickname
  std::function<util::Result<brand::BrandServer>()> default_server;
  std::function<brand::Brand()> current_brand;
  brand::Brand builtin;  // its `admin` and `allow_other_servers` decide
  // The port of the local server while it runs; nothing otherwise.
  std::function<std::optional<std::uint16_t>()> local_server_port;
  std::function<util::Result<std::optional<app_update::UpdateInfo>>()> check_update;
  std::function<horizon::OfflineLook(std::uint64_t user_id)> offline_look;
  SetupInputs setup;
};
PlayInputs live_play_inputs();

// Host or host:port: "Укажите адрес сервера", "Адрес пишется как host или host:port",
// "Порт должен быть числом от 1 до 65535".
util::Status validate_server_address(std::string_view address);

// What `play` hands to the launch thread.
struct LaunchRequest {
  std::optional<QuickPlay> quick;
  std::uint64_t user_id = 0;
  std::uint64_t generation = 0;  // the sign-in the whole launch belongs to
};

// `play` with its `quick` argument (null or missing: none).
CommandResult play_with(App& app, const util::Json& quick, PlayInputs inputs);
CommandResult play(App& app, const Args& args);

// The launch thread's body; gives the busy flag back before "task-done".
void launch_task(App& app, const LaunchRequest& request, const PlayInputs& inputs);

// Kills a running game's process group; always null.
CommandResult stop_game(App& app, const Args& args);

// The local profile's skin and cape, as the Horizon client takes them offline.
horizon::OfflineLook local_offline_look(const std::filesystem::path& data, std::uint64_t user_id);

}  // namespace lib
