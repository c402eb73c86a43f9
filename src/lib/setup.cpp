/*
 * Turns the page's setup, cancel, reinstall, disk-usage and source-check commands into work on the
 * shared AppState. A setup first takes the task slot's lease, then runs on a task-runner thread
 * through start_task, which reports its end as task-done. run_setup picks the server, installs its
 * client and clears the readiness cache on success. Reinstall runs on the command's own thread; it
 * holds a lease and a server start bar while it removes the client's builds. The SetupInputs made
 * by setup_inputs are bound to the environment, so settings and catalogue are read afresh on each
 * call.
 */
#include "lib/setup.h"

#include <algorithm>
#include <exception>

#include "lib/game_client.h"
#include "lib/game_dirs.h"
#include "lib/clients/horizon_client.h"
#include "lib/worlds.h"
#include "versions/paths.h"
#include "versions/readiness.h"

namespace fs = std::filesystem;
using util::Json;

namespace lib {

namespace {

// Texts of the Refused and Busy errors returned to the page.
constexpr const char* kCloseGameFirst = "Сначала закройте игру";
constexpr const char* kCloseEverythingFirst = "Сначала закройте игру и дождитесь окончания задач";
constexpr const char* kClosing = "Лаунчер закрывается";

// Whether the local server runs from one of `client`'s installed builds.
bool server_runs_from(server::ServerRuntime& runtime, const GameClient& client, const fs::path& data) {
  // With no build in use there is no conflict: a stopped server never blocks a removal.
  const std::optional<std::string> used = runtime.running_build();
  if (!used) return false;
  const std::vector<versions::Installed> builds = client.installed(data);
  // Matching is by tag only: a server running tag X blocks the removal when any installed build of
  // this client has tag X.
  return std::any_of(builds.begin(), builds.end(), [&](const versions::Installed& b) { return b.tag == *used; });
}

}  // namespace

SetupInputs setup_inputs(Env& env) {
  SetupInputs in;
  in.data = env.data();
  // Each call reloads the settings, so a setup sees the settings as saved when it runs. With a
  // client name it gets that client's server; otherwise it gets the catalogue's default.
  in.choose_server = [&env](const std::optional<std::string>& client) {
    const Settings settings = env.settings().load();
    return client ? env.catalogue().fetch_server_for_client(*client, settings)
                  : env.catalogue().fetch_default_server(settings);
  };
  in.manifest = [&env] { return env.catalogue().fetch_manifest(); };
  in.settings = [&env] { return env.settings().load(); };
  in.java_lock = env.java_lock();
  in.store = &env.settings();
  in.admin = env.builtin().admin;
  in.services = env.services();
  return in;
}

util::Result<versions::Installed> run_setup(AppState& state, progress::Reporter& reporter, bool force,
                                            const std::optional<std::string>& client, const SetupInputs& inputs) {
  auto server = inputs.choose_server(client);
  // The server is chosen first; when that fails, its error is returned unchanged and nothing is
  // installed.
  if (!server) return std::move(server).take_error();
  const GameClient& game = client_of(*server);
  // The install gets the slot's child slot, so cancel_task can reach the process it is running.
  auto record = game.install({inputs.data, inputs.settings(), force, reporter, state.task.child(), inputs.java_lock,
                              inputs.manifest, state.ready, *inputs.store, inputs.admin, inputs.services,
                              state.server.get()});
  if (!record) return record;
  // Only a successful install clears the readiness cache, so later readiness checks look at the
  // files again instead of at results from before the install.
  state.ready.clear();
  return record;
}

util::Status start_task(App& app, TaskLease lease, std::string kind, TaskBody body) {
  // The lease moves into the task only when the runner takes it; a refused task's lease
  // ends here, silently, since the page was never told that a task began.
  auto shared = std::make_shared<std::optional<TaskLease>>(std::move(lease));
  // std::function needs a copyable callable, so the move-only lease travels in a shared pointer
  // that the lambda copies.
  const bool started = app.tasks.start([&app, shared, kind = std::move(kind), body = std::move(body)](std::stop_token stop) {
    TaskLease& lease = **shared;
    // Set first, so every end of the lease after this point sends task-done of this kind.
    lease.report_end(app.shell, kind);
    util::Status outcome;
    // An exception from the body becomes a Failed outcome carrying its message, instead of
    // reaching the runner's catch, which reports nothing.
    try {
      outcome = body(lease, stop);
    } catch (const std::exception& e) {
      outcome = util::error(util::ErrorKind::Failed, e.what());
    }
    progress::Progress log(app.shell, app.state.task.cancel_flag(), app.env().launcher_log());
    // Logged only while the body has left the lease open; if the body finished the lease, its
    // outcome has already been sent.
    if (!outcome && !lease.finished()) log.log("Ошибка: " + outcome.error());
    // Does nothing when the body already finished the lease.
    lease.finish(outcome);
  });
  if (!started) return util::error(util::ErrorKind::Refused, kClosing);
  return {};
}

CommandResult start_setup_with(App& app, bool force, std::optional<std::string> client, SetupInputs inputs) {
  // Checked before the lease, so a running game is refused without touching the busy flag.
  if (app.state.game.running()) return util::error(util::ErrorKind::Refused, kCloseGameFirst);
  auto lease = app.state.task.try_begin();
  // A Busy error when another setup or launch holds the slot.
  if (!lease) return std::move(lease).take_error();
  auto started = start_task(app, std::move(lease).value(), "setup",
                            [&app, force, client = std::move(client), inputs = std::move(inputs)](TaskLease&, std::stop_token) {
                              progress::Progress reporter(app.shell, app.state.task.cancel_flag(),
                                                          inputs.data / "launcher.log");
                              auto record = run_setup(app.state, reporter, force, client, inputs);
                              // The installed record is dropped: the page learns only success or
                              // the error, through task-done.
                              return record ? util::Status() : util::Status(std::move(record).take_error());
                            });
  if (!started) return std::move(started).take_error();
  // Null means only that the task started; its result arrives later as task-done.
  return Json(nullptr);
}

CommandResult start_setup(App& app, const Args& args) {
  return start_setup_with(app, args.boolean("forcePrepare"), args.optional_text("client"), setup_inputs(app.env()));
}

CommandResult cancel_task(App& app, const Args&) {
  // Works with no task running too: it only sets the flag and kills any published child, and
  // try_begin clears the flag for the next task.
  app.state.task.cancel();
  return Json(nullptr);
}

CommandResult reinstall_in(AppState& state, const fs::path& data, const std::string& client,
                           const std::function<util::Result<brand::BrandServer>(std::string_view)>& check_client) {
  // A cheap early refusal, made before the catalogue check below, which may be slow.
  if (state.game.running() || state.task.busy()) return util::error(util::ErrorKind::Busy, kCloseEverythingFirst);
  // The catalogue check may fetch the manifest: it runs before the flag is taken, so no
  // setup or launch is refused for its length.
  auto server = check_client(client);
  if (!server) return std::move(server).take_error();
  const GameClient* game = client_named(client);
  // A name the catalogue check accepts but client_named does not know ends here as BadInput.
  if (!game) return util::error(util::ErrorKind::BadInput, "Неизвестный клиент игры");
  // Held for the whole removal, so no setup can start while files are being removed.
  auto lease = state.task.try_begin();
  // Checked again under the lease: a game may have started while the catalogue was being
  // consulted.
  if (!lease || state.game.running()) return util::error(util::ErrorKind::Busy, kCloseEverythingFirst);
  // No local server starts while the builds go, and none may run from one of them.
  server::StartBar no_server(*state.server, kRemovingBuildsText);
  // The bar goes up before this check, so no server can start from one of these builds between the
  // check and the removal.
  if (server_runs_from(*state.server, *game, data)) return util::error(util::ErrorKind::Refused, kServerUsesBuild);
  if (auto removed = game->remove(data); !removed) return std::move(removed).take_error();
  // Cleared so that readiness is computed afresh after the removal. This lease never gets
  // report_end, so on return it only frees the flag and sends no task-done; the bar ends first.
  state.ready.clear();
  return Json(nullptr);
}

CommandResult reinstall(App& app, const Args& args) {
  Env& env = app.env();
  return reinstall_in(app.state, env.data(), args.text("client"), [&env](std::string_view c) {
    // Settings are reloaded for this check, as setup does.
    return env.catalogue().fetch_server_for_client(c, env.settings().load());
  });
}

Json disk_usage_in(const fs::path& data, const fs::path& game_dir) {
  // Each entry is null when dir_size gives up on a tree deeper than its depth limit, and 0 when
  // the folder cannot be opened, for example a game directory not yet created.
  return Json{{"versions", dir_size_json(data / "versions")},
              {"minecraft", dir_size_json(versions::own_minecraft_dir(data))},
              {"game", dir_size_json(game_dir)}};
}

CommandResult disk_usage(App& app, const Args&) {
  return disk_usage_in(app.env().data(), fetch_current_game_dir(app.env()));
}

CommandResult check_source(App& app, const Args&) {
  Env& env = app.env();
  // Loaded once, so the chosen client and its report see the same settings.
  const Settings settings = env.settings().load();
  // The client of the chosen server: a Horizon player is told about Horizon builds.
  return chosen_client(settings, env.catalogue().fetch_current())
      .source_report(env.data(), settings, env.builtin().admin, env.services(), env.closing());
}

}  // namespace lib
