// The installation side's entry from the page: `start_setup` admits one task at a time and
// runs it on a thread of its own; the task installs or verifies the client of the chosen
// server and ends with "task-done" of kind "setup". Also the small commands around it:
// `cancel_task`, `reinstall`, `disk_usage`, `check_source`, and `begin_task`, shared with
// the launch.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "brand/brand.h"
#include "lib/app.h"
#include "lib/router.h"
#include "lib/settings.h"
#include "progress/progress.h"
#include "remote/manifest.h"
#include "util/result.h"
#include "versions/installed.h"
#include "versions/research_lock.h"

namespace lib {

// What a setup reads from outside; the live inputs use the data directory, the settings
// file, the current catalogue and the update manifest.
struct SetupInputs {
  std::filesystem::path data;
  std::function<util::Result<brand::BrandServer>(const std::optional<std::string>& client)> choose_server;
  std::function<remote::ManifestResult()> manifest;
  std::function<Settings()> settings;
  std::function<util::Result<versions::MinecraftLock>()> java_lock;
};
SetupInputs live_setup_inputs();

// Compare-and-swap of the busy flag; "Лаунчер уже занят — дождитесь окончания" when taken.
// Clears the cancel flag.
util::Status begin_task(AppState& state);

// Installs or verifies the chosen server's client; the record of the build to play.
util::Result<versions::Installed> run_setup(AppState& state, progress::Reporter& reporter, bool force,
                                            const std::optional<std::string>& client,
                                            const SetupInputs& inputs);

// The thread body: run_setup, give the busy flag back, log an error, emit "task-done".
void run_setup_task(App& app, bool force, std::optional<std::string> client, const SetupInputs& inputs);

util::Result<versions::Installed> require_java_ready(const std::optional<versions::Installed>& record);

// The five lines of a new game directory's "options.txt".
inline constexpr std::string_view kDefaultOptions =
    "lang:ru_ru\nrenderDistance:8\nsimulationDistance:5\ngraphicsMode:0\nmaxFps:120\n";

// Removes a build directory with everything in it.
util::Status remove_build_dir(const std::filesystem::path& dir);

// The command bodies.
CommandResult start_setup(App& app, const Args& args);
CommandResult cancel_task(App& app, const Args& args);
CommandResult reinstall(App& app, const Args& args);
CommandResult disk_usage(App& app, const Args& args);
CommandResult check_source(App& app, const Args& args);

// The same on a given data directory (commands pass the process's one).
CommandResult start_setup_with(App& app, bool force, std::optional<std::string> client, SetupInputs inputs);
CommandResult reinstall_in(AppState& state, const std::filesystem::path& data, const std::string& client,
                           const std::function<util::Result<brand::BrandServer>(std::string_view)>& check_client);
util::Json disk_usage_in(const std::filesystem::path& data, const std::filesystem::path& game_dir);
util::Json check_source_in(const std::filesystem::path& data);

}  // namespace lib
