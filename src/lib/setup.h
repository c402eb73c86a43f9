// The installation side's entry from the page: `start_setup` admits one task at a time and
// runs it on a thread of the task runner; the task installs or verifies the client of the
// chosen server and ends with "task-done" of kind "setup". Also the small commands around
// it: `cancel_task`, `reinstall`, `disk_usage`, `check_source`.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "brand/brand.h"
#include "lib/app.h"
#include "lib/router.h"
#include "lib/services.h"
#include "lib/settings.h"
#include "lib/task_slot.h"
#include "progress/progress.h"
#include "remote/manifest.h"
#include "util/result.h"
#include "versions/installed.h"
#include "versions/research_lock.h"

namespace lib {

// What a setup reads from outside; the application's come from its environment (the data
// directory, the settings store, the current catalogue and the update manifest).
struct SetupInputs {
  std::filesystem::path data;
  std::function<util::Result<brand::BrandServer>(const std::optional<std::string>& client)> choose_server;
  std::function<remote::ManifestResult()> manifest;
  std::function<Settings()> settings;
  std::function<util::Result<versions::MinecraftLock>()> java_lock;
  const SettingsStore* store = nullptr;  // required: where the Horizon setup records its build
  bool admin = false;                    // the built-in catalogue's admin flag
  Services services;                     // where the files come from
};
SetupInputs setup_inputs(Env& env);

// Installs or verifies the chosen server's client; the record of the build to play.
util::Result<versions::Installed> run_setup(AppState& state, progress::Reporter& reporter, bool force,
                                            const std::optional<std::string>& client, const SetupInputs& inputs);

// Starts a task on the runner that holds `lease` for its whole run and ends it with its
// outcome ("task-done" of `kind`). `body` may end the lease itself. The error is Refused
// when the runner no longer takes tasks (the launcher is closing).
using TaskBody = std::function<util::Status(TaskLease& lease, std::stop_token stop)>;
util::Status start_task(App& app, TaskLease lease, std::string kind, TaskBody body);

// The command bodies.
CommandResult start_setup(App& app, const Args& args);
CommandResult cancel_task(App& app, const Args& args);
CommandResult reinstall(App& app, const Args& args);
CommandResult disk_usage(App& app, const Args& args);
CommandResult check_source(App& app, const Args& args);

// The same on given inputs (commands pass the application's).
CommandResult start_setup_with(App& app, bool force, std::optional<std::string> client, SetupInputs inputs);
CommandResult reinstall_in(AppState& state, const std::filesystem::path& data, const std::string& client,
                           const std::function<util::Result<brand::BrandServer>(std::string_view)>& check_client);
util::Json disk_usage_in(const std::filesystem::path& data, const std::filesystem::path& game_dir);

}  // namespace lib
