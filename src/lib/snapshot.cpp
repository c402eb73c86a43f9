#include "lib/snapshot.h"

#include "brand/current.h"
#include "horizon/game_process.h"
#include "lib/game_dirs.h"
#include "platform/system.h"
#include "util/data_dir.h"
#include "util/unicode.h"
#include "versions/installed.h"
#include "versions/readiness.h"

namespace fs = std::filesystem;
using util::Json;

namespace lib {

namespace {
std::string path_text(const fs::path& p) { return util::utf8_lossy(p.string()); }
}  // namespace

bool snapshot_is_horizon(const Settings& settings, const brand::Brand& catalogue) {
  const brand::BrandServer* found = nullptr;
  for (const auto& s : catalogue.servers) {
    if (s.id == settings.selected_server_id) {
      found = &s;
      break;
    }
  }
  if (!found) {
    for (const auto& s : catalogue.servers) {
      if (s.address == settings.selected_server) {
        found = &s;
        break;
      }
    }
  }
  return found && found->client == "horizon";
}

Json build_snapshot(AppState& state, const fs::path& data, const Settings& settings, const brand::Brand& catalogue) {
  const bool horizon = snapshot_is_horizon(settings, catalogue);
  std::optional<versions::Installed> current =
      horizon ? versions::find_installed(data, settings.selected_version) : versions::java_installed_record(data);
  const bool ready = current && versions::is_version_ready(state, data, current->tag);
  Json list = Json::array();
  if (horizon) {
    for (const auto& rec : versions::list_installed(data)) list.push_back(rec.serialize());
  } else if (auto java = versions::java_installed_record(data)) {
    list.push_back(java->serialize());
  }
  const bool busy = state.busy.load();
  const bool running = horizon::is_game_running(state);
  return Json{{"settings", to_json(settings)},
              {"versions", list},
              {"current", current ? current->serialize() : Json(nullptr)},
              {"ready", ready},
              {"busy", busy},
              {"running", running},
              {"data_dir", path_text(data)},
              {"game_dir", path_text(horizon ? horizon_game_dir(data) : java_game_dir(data))},
              {"brand", brand::to_json(catalogue)},
              {"app_version", CUBREL_VERSION},
              {"os", std::string(platform::kSnapshotOs)}};
}

CommandResult snapshot(App& app, const Args&) {
  return build_snapshot(app.state, util::data_dir(), load_settings(), brand::current_brand());
}

}  // namespace lib
