/*
 * Gathers the settings, catalogue, installed builds, readiness and the busy and running flags into
 * one JSON object for the page. snapshot reads the settings before the catalogue. build_snapshot
 * then asks the chosen client for its builds and game directory, and asks the readiness cache
 * whether the current build is ready.
 */
#include "lib/snapshot.h"

#include "lib/game_client.h"
#include "platform/system.h"
#include "util/app_version.h"
#include "util/unicode.h"

namespace fs = std::filesystem;
using util::Json;

namespace lib {

namespace {
// The lossy conversion keeps a path that is not valid UTF-8 usable as JSON text.
std::string path_text(const fs::path& p) { return util::utf8_lossy(p.string()); }
}  // namespace

Json build_snapshot(AppState& state, const fs::path& data, const Settings& settings, const brand::Brand& catalogue,
                    std::stop_token closing) {
  const GameClient& client = chosen_client(settings, catalogue);
  std::optional<versions::Installed> current = client.current(data, settings);
  // Stops a readiness check once the launcher's closing is requested.
  const versions::CheckWatch watch{nullptr, [&closing] { return closing.stop_requested(); }};
  // False when there is no current build; is_ready is not asked then.
  const bool ready = current && is_ready(client, state.ready, data, current->tag, watch);
  Json list = Json::array();
  for (const auto& rec : client.installed(data)) list.push_back(rec.serialize());
  // The busy and running flags are read at separate moments, not as one consistent pair.
  const bool busy = state.task.busy();
  const bool running = state.game.running();
  return Json{{"settings", to_json(settings)},
              {"versions", list},
              {"current", current ? current->serialize() : Json(nullptr)},
              {"ready", ready},
              {"busy", busy},
              {"running", running},
              {"data_dir", path_text(data)},
              {"game_dir", path_text(client.game_dir(data))},
              {"brand", brand::to_json(catalogue)},
              {"app_version", std::string(util::app_version())},
              {"os", std::string(platform::kSnapshotOs)}};
}

CommandResult snapshot(App& app, const Args&) {
  Env& env = app.env();
  // The settings as they are when asked, before the catalogue, which may wait for the manifest
  // (two arguments of one call would leave the order to the compiler).
  const Settings settings = env.settings().load();
  const brand::Brand catalogue = env.catalogue().fetch_current();
  return build_snapshot(app.state, env.data(), settings, catalogue, env.closing());
}

}  // namespace lib
