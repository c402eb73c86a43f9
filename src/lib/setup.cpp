#include "lib/setup.h"

#include <thread>

#include "brand/current.h"
#include "horizon/game_process.h"
#include "lib/game_dirs.h"
#include "lib/worlds.h"
#include "mojang/install.h"
#include "util/atomic_write.h"
#include "util/data_dir.h"
#include "util/process.h"
#include "versions/paths.h"
#include "versions/readiness.h"

namespace fs = std::filesystem;
using util::Json;

namespace lib {

namespace {

const char* const kHorizonNotBuilt = "Minecraft Rust пока не поддерживается в этой версии";

// Gives the busy flag back when the scope ends.
struct BusyRelease {
  AppState& state;
  ~BusyRelease() { state.busy = false; }
};

util::Status java_setup(progress::Reporter& reporter, const SetupInputs& inputs) {
  const Settings settings = inputs.settings();
  auto lock = inputs.java_lock();
  if (!lock) return std::move(lock).take_error();
  auto installed = mojang::install_minecraft(inputs.data, *lock, settings, reporter, false);
  if (!installed) return std::move(installed).take_error();

  const fs::path game = java_game_dir(inputs.data);
  std::error_code ec;
  fs::create_directories(game, ec);
  if (ec) return util::error(ec.message());
  // Written once in the life of a game directory, so the player's own options survive.
  if (!fs::exists(game / "options.txt", ec)) {
    if (auto written = util::write_atomic(game / "options.txt", kDefaultOptions); !written) return written;
  }
  const Json marker = {{"java_home", installed->java_home.string()}};
  if (auto written = util::write_atomic(versions::java_ready_marker_path(inputs.data), marker.dump()); !written)
    return written;
  return {};
}

}  // namespace

SetupInputs live_setup_inputs() {
  SetupInputs in;
  in.data = util::data_dir();
  in.choose_server = [](const std::optional<std::string>& client) {
    return client ? brand::server_for_client(*client) : brand::default_server();
  };
  in.manifest = [] { return remote::fetch_manifest(); };
  in.settings = [] { return load_settings(); };
  in.java_lock = [] { return versions::java_client_lock(); };
  return in;
}

util::Status begin_task(AppState& state) {
  bool expected = false;
  if (!state.busy.compare_exchange_strong(expected, true)) return util::error("Лаунчер уже занят — дождитесь окончания");
  *state.cancel = false;
  return {};
}

util::Result<versions::Installed> require_java_ready(const std::optional<versions::Installed>& record) {
  if (!record) return util::error("Установка Java-клиента не завершена");
  return *record;
}

util::Result<versions::Installed> run_setup(AppState& state, progress::Reporter& reporter, bool /*force*/,
                                            const std::optional<std::string>& client, const SetupInputs& inputs) {
  auto server = inputs.choose_server(client);
  if (!server) return std::move(server).take_error();
  if (server->client == "horizon") return util::error(kHorizonNotBuilt);

  auto manifest = inputs.manifest();
  if (!manifest) return std::move(manifest).take_error();
  if (*manifest && !(*manifest)->downloads_enabled.value_or(true)) {
    if (auto record = versions::java_installed_record(inputs.data)) return *record;
    const std::string& message = (*manifest)->maintenance_message;
    return util::error(message.empty() ? "Загрузки временно приостановлены" : message);
  }
  if (auto done = java_setup(reporter, inputs); !done) return std::move(done).take_error();
  auto record = require_java_ready(versions::java_installed_record(inputs.data));
  if (!record) return record;
  versions::clear_ready_cache(state);
  return record;
}

void run_setup_task(App& app, bool force, std::optional<std::string> client, const SetupInputs& inputs) {
  progress::Progress reporter(app.shell, app.state.cancel, inputs.data / "launcher.log");
  util::Result<versions::Installed> result = util::error("");
  try {
    result = run_setup(app.state, reporter, force, client, inputs);
  } catch (const std::exception& e) {
    result = util::error(e.what());
  }
  app.state.busy = false;  // before the page hears the end, so it may start the next task
  if (!result) reporter.log("Ошибка: " + result.error());
  progress::emit_task_done(app.shell, "setup", result.ok(), result.ok() ? "" : result.error());
}

util::Status remove_build_dir(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return util::error(ec.message());
  return {};
}

CommandResult start_setup_with(App& app, bool force, std::optional<std::string> client, SetupInputs inputs) {
  if (horizon::is_game_running(app.state)) return util::error("Сначала закройте игру");
  if (auto admitted = begin_task(app.state); !admitted) return std::move(admitted).take_error();
  std::thread([&app, force, client = std::move(client), inputs = std::move(inputs)] {
    run_setup_task(app, force, client, inputs);
  }).detach();
  return Json(nullptr);
}

CommandResult start_setup(App& app, const Args& args) {
  return start_setup_with(app, args.boolean("forcePrepare"), args.optional_text("client"), live_setup_inputs());
}

CommandResult cancel_task(App& app, const Args&) {
  *app.state.cancel = true;
  app.state.task_child.with([](std::shared_ptr<util::Child>& child) {
    if (child) child->kill();
  });
  return Json(nullptr);
}

CommandResult reinstall_in(AppState& state, const fs::path& data, const std::string& client,
                           const std::function<util::Result<brand::BrandServer>(std::string_view)>& check_client) {
  const char* refused = "Сначала закройте игру и дождитесь окончания задач";
  if (horizon::is_game_running(state) || state.busy) return util::error(refused);
  // Held for the whole run, so no setup can start while files are being removed.
  bool expected = false;
  if (!state.busy.compare_exchange_strong(expected, true)) return util::error(refused);
  BusyRelease release{state};

  if (auto server = check_client(client); !server) return std::move(server).take_error();
  std::error_code ec;
  if (client == "horizon") {
    for (const versions::Installed& build : versions::list_installed(data)) {
      const fs::path dir = versions::version_dir(data, build.tag);
      if (auto removed = remove_build_dir(dir); !removed) return util::error(dir.string() + ": " + removed.error());
    }
    if (!fs::remove(versions::versions_json_path(data), ec) && ec) return util::error(ec.message());
  } else {
    if (!fs::remove(versions::java_client_jar(data), ec) && ec) return util::error(ec.message());
  }
  versions::clear_ready_cache(state);
  return Json(nullptr);
}

CommandResult reinstall(App& app, const Args& args) {
  return reinstall_in(app.state, util::data_dir(), args.text("client"),
                      [](std::string_view c) { return brand::server_for_client(c); });
}

Json disk_usage_in(const fs::path& data, const fs::path& game_dir) {
  return Json{{"versions", dir_size(data / "versions")},
              {"minecraft", dir_size(versions::own_minecraft_dir(data))},
              {"game", dir_size(game_dir)}};
}

CommandResult disk_usage(App&, const Args&) { return disk_usage_in(util::data_dir(), current_game_dir()); }

Json check_source_in(const fs::path& data) {
  return Json{{"found", true},
              {"label", "Minecraft Java 1.21.1"},
              {"path", "Официальные файлы Mojang"},
              {"error", ""},
              {"update", !versions::java_ready(data)}};
}

CommandResult check_source(App&, const Args&) { return check_source_in(util::data_dir()); }

}  // namespace lib
