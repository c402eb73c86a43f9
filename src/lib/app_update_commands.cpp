#include "lib/app_update_commands.h"

#include <optional>

#include "platform/self_update.h"

namespace lib {

Restart process_restart(util::Shell& shell) {
  return [&shell](const std::filesystem::path& program) {
    shell.release_single_instance();
    return platform::replace_process(program);
  };
}

CommandResult app_update_check(App& app, const Args&) {
  auto offered = app.env().updater().check_for_update();
  if (!offered) return std::move(offered).take_error();
  if (!*offered) return util::Json(nullptr);
  return app_update::to_json(**offered);
}

CommandResult app_update_install(App& app, const Args&) {
  return install_update(app.env().updater(), app.state, process_restart(app.shell));
}

namespace {

// Downloads, tests again and installs; on success `lease` holds the task slot.
util::Status put_in_place(app_update::Updater& updater, AppState& state, const app_update::Release& release,
                          std::optional<TaskLease>& lease) {
  auto package = updater.download(release);
  if (!package) return std::move(package).take_error();
  // From here to the restart no setup or launch may start: the lease is held throughout.
  auto taken = state.task.try_begin();
  if (!taken || state.game.running()) return util::error(util::ErrorKind::Busy, kCloseGameAndTasksText);
  lease.emplace(std::move(taken).value());
  server::stop_server_and_wait(*state.server);
  return updater.install(*package);  // the package's work folder goes when it does
}

}  // namespace

CommandResult install_update(app_update::Updater& updater, AppState& state, const Restart& restart) {
  auto pending = updater.pending();
  if (!pending) return std::move(pending).take_error();
  if (state.game.running()) return util::error(util::ErrorKind::Refused, kCloseGameText);
  auto installing = updater.claim_install();
  if (!installing.owns_lock()) return util::error(util::ErrorKind::Busy, kInstallRunningText);

  std::optional<TaskLease> lease;
  if (auto placed = put_in_place(updater, state, *pending, lease); !placed) return std::move(placed).take_error();
  if (auto restarted = restart(updater.program()); !restarted)
    return util::error(restarted.kind(), "Перезапуск лаунчера: " + restarted.error());
  return util::Json(nullptr);
}

}  // namespace lib
