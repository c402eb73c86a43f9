#include "lib/app_update_commands.h"

#include <cstdlib>
#include <optional>

#include "platform/self_update.h"
#include "util/append_line.h"

namespace lib {

namespace {

// What a local server start answers from the install's server stop to the restart.
constexpr const char* kUpdatingText = "Лаунчер устанавливает обновление — запустите сервер после перезапуска";

// The tests again after the download, and the local server stopped; on success `lease`
// holds the task slot and `no_server` bars server starts. A quit during the server's wait
// kills the server and cancels.
util::Status make_way(AppState& state, std::optional<TaskLease>& lease, std::optional<server::StartBar>& no_server,
                      const InstallStops& stops) {
  // From here to the restart no setup or launch may start: the lease is held throughout.
  auto taken = state.task.try_begin();
  if (!taken || state.game.running()) return util::error(util::ErrorKind::Busy, kCloseGameAndTasksText);
  lease.emplace(std::move(taken).value());
  // Nor a local server, which would outlive the exec: a start in flight records it first.
  no_server.emplace(*state.server, kUpdatingText);
  if (!server::stop_server_and_wait(*state.server, stops.server_deadline, stops.closing)) return util::cancelled();
  return {};
}

}  // namespace

Restart process_restart(util::Shell& shell, std::filesystem::path log) {
  return [&shell, log = std::move(log)](const std::filesystem::path& program) {
    shell.release_single_instance();
    util::Status failed = platform::replace_process(program);
    if (shell.reclaim_single_instance()) return failed;
    util::append_line(log, "Лаунчер завершается: перезапуск в новую версию не удался (" + failed.error() +
                         "), а право единственного экземпляра вернуть не удалось");
    // Nothing is running (the task slot is held, no game, the server stopped), so nothing
    // is cut short; the page would not get an answer in time anyway.
    std::_Exit(1);
    return failed;
  };
}

CommandResult app_update_check(App& app, const Args&) {
  auto offered = app.env().updater().check_for_update();
  if (!offered) return std::move(offered).take_error();
  if (!*offered) return util::Json(nullptr);
  return app_update::to_json(**offered);
}

CommandResult app_update_install(App& app, const Args&) {
  return install_update(app.env().updater(), app.state, process_restart(app.shell, app.env().launcher_log()),
                        {app.env().closing()});
}

CommandResult install_update(app_update::Updater& updater, AppState& state, const Restart& restart,
                             const InstallStops& stops) {
  auto pending = updater.pending();
  if (!pending) return std::move(pending).take_error();
  if (state.game.running()) return util::error(util::ErrorKind::Refused, kCloseGameText);
  auto installing = updater.claim_install();
  if (!installing.owns_lock()) return util::error(util::ErrorKind::Busy, kInstallRunningText);

  std::optional<TaskLease> lease;
  std::optional<server::StartBar> no_server;
  std::unique_lock<std::mutex> last_steps;
  {
    auto package = updater.download(*pending);
    if (!package) return std::move(package).take_error();
    // Everything that needs nothing stopped comes first, so a package the install would
    // refuse leaves the local server running.
    auto staged = updater.stage(*pending, *package);
    if (!staged) return std::move(staged).take_error();
    if (auto ready = make_way(state, lease, no_server, stops); !ready) return std::move(ready).take_error();
    // From here a quit waits; one that came first leaves the program as it was.
    last_steps = updater.last_steps();
    if (!last_steps.owns_lock()) return util::cancelled();
    if (auto installed = updater.install(*staged); !installed) return std::move(installed).take_error();
  }  // the downloaded package goes now: after the exec nothing would remove it
  if (auto restarted = restart(updater.program()); !restarted)
    return util::error(restarted.kind(), "Перезапуск лаунчера: " + restarted.error());
  return util::Json(nullptr);
}

}  // namespace lib
