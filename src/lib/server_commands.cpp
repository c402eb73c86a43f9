/*
 * Implements the server panel's commands over the application's shared server runtime and data
 * directory. Each command refuses through ensure_server_panel unless the built-in catalogue marks
 * an admin build, but server_save_config and server_command read their arguments before that gate.
 * Start and stop reach the server through server_host, whose task starter runs the server's
 * threads on app.tasks. The archive export holds the runtime's start_lock while it checks the
 * phase and writes.
 */
#include "lib/server_commands.h"

#include <mutex>

#include "lib/game_client.h"
#include "server/config.h"
#include "server/start.h"
#include "server_workspace/export.h"
#include "server_workspace/inventory.h"
#include "versions/installed.h"

namespace lib {

namespace {

constexpr const char* kInstallFirst = "Сначала установите игру — сервер работает на тех же файлах";
constexpr const char* kNotPrepared = "Файлы игры ещё не подготовлены — дождитесь установки";
constexpr const char* kStopFirst = "Сначала остановите локальный сервер: архив создаётся после сохранения мира";

}  // namespace

util::Status ensure_server_panel(App& app) {
  if (app.env().builtin().admin) return {};
  return util::error(util::ErrorKind::Refused, kServerPanelOff);
}

server::ServerHost server_host(App& app) {
  // The lambda captures app by reference, so the host must not outlive the App; each thread body
  // gets its stop_token from app.tasks.start.
  return {app.state.server, &app.shell, app.env().data(),
          [&app](std::function<void(std::stop_token)> body) { return app.tasks.start(std::move(body)); }};
}

CommandResult server_status(App& app, const Args&) {
  if (auto gate = ensure_server_panel(app); !gate) return std::move(gate).take_error();
  return server::to_json(server::server_status_snapshot(*app.state.server, app.env().data()));
}

CommandResult server_config(App& app, const Args&) {
  if (auto gate = ensure_server_panel(app); !gate) return std::move(gate).take_error();
  return server::load_server_config(app.env().data()).to_json();
}

CommandResult server_save_config(App& app, const Args& args) {
  auto config = server::read_server_config(args.object("config"));
  // A malformed config is a BadInput argument error even in a non-admin build, because it is read
  // before the gate.
  if (!config)
    return util::error(util::ErrorKind::BadInput,
                       "invalid args `config` for command `server_save_config`: " + config.error());
  if (auto gate = ensure_server_panel(app); !gate) return std::move(gate).take_error();
  auto saved = server::save_server_config(app.env().data(), std::move(config).value());
  if (!saved) return std::move(saved).take_error();
  return saved->to_json();
}

CommandResult server_start(App& app, const Args&) {
  if (auto gate = ensure_server_panel(app); !gate) return std::move(gate).take_error();
  Env& env = app.env();
  const std::optional<versions::Installed> build =
      versions::find_installed(env.data(), env.settings().load().selected_version);
  if (!build) return util::error(util::ErrorKind::Refused, kInstallFirst);
  const std::stop_token closing = app.env().closing();
  // The readiness check is told to stop once the application starts closing; the token it reads is
  // captured by reference and lives until this function returns.
  const versions::CheckWatch watch{nullptr, [&closing] { return closing.stop_requested(); }};
  // A build that is installed but not yet prepared, according to the shared readiness cache, is
  // refused rather than started.
  if (!is_ready(horizon_client(), app.state.ready, env.data(), build->tag, watch))
    return util::error(util::ErrorKind::Refused, kNotPrepared);
  if (auto started = server::start_server(server_host(app), *build); !started) return std::move(started).take_error();
  return util::Json(nullptr);
}

CommandResult server_stop(App& app, const Args&) {
  if (auto gate = ensure_server_panel(app); !gate) return std::move(gate).take_error();
  // Passes the host's start_thread so stop_server works with the same task runner that start uses.
  server::stop_server(app.state.server, server_host(app).start_thread);
  return util::Json(nullptr);
}

CommandResult server_command(App& app, const Args& args) {
  // The line is read before the gate, so a bad argument is reported ahead of the admin refusal.
  const std::string line = args.text("line");
  if (auto gate = ensure_server_panel(app); !gate) return std::move(gate).take_error();
  if (auto sent = server::send_server_line(*app.state.server, line); !sent) return std::move(sent).take_error();
  return util::Json(nullptr);
}

CommandResult server_inventory(App& app, const Args&) {
  if (auto gate = ensure_server_panel(app); !gate) return std::move(gate).take_error();
  auto inventory = server_workspace::list_inventory(server::server_dir(app.env().data()));
  if (!inventory) return std::move(inventory).take_error();
  return server_workspace::to_json(*inventory);
}

CommandResult server_archives(App& app, const Args&) {
  if (auto gate = ensure_server_panel(app); !gate) return std::move(gate).take_error();
  auto archives = server_workspace::list_archives(server::server_exports_dir(app.env().data()));
  if (!archives) return std::move(archives).take_error();
  util::Json list = util::Json::array();
  // Each archive becomes one JSON element, in the order list_archives returns them.
  for (const auto& a : *archives) list.push_back(server_workspace::to_json(a));
  return list;
}

CommandResult server_archive(App& app, const Args&) {
  if (auto gate = ensure_server_panel(app); !gate) return std::move(gate).take_error();
  Env& env = app.env();
  server::ServerRuntime& runtime = *app.state.server;
  // start_lock stays held until return, covering both the phase check and the whole export.
  std::lock_guard start_lock(runtime.start_lock);
  if (runtime.phase() != server::ServerPhase::Stopped) return util::error(util::ErrorKind::Refused, kStopFirst);
  server_workspace::ExportInputs in;
  in.server_dir = server::server_dir(env.data());
  in.exports_dir = server::server_exports_dir(env.data());
  // The archive inputs carry the stored config, the selected installed engine (null when none) and
  // the wall-clock time.
  in.config = server::load_server_config(env.data()).to_value();
  const auto engine = versions::find_installed(env.data(), env.settings().load().selected_version);
  in.engine = engine ? engine->serialize_pretty() : util::Json(nullptr);
  in.now = env.clock().wall();
  in.stop = app.env().closing();
  auto archive = server_workspace::export_server(in);
  if (!archive) return std::move(archive).take_error();
  return server_workspace::to_json(*archive);
}

}  // namespace lib
