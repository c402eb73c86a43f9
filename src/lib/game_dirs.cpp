#include "lib/game_dirs.h"

#include "brand/current.h"
#include "util/data_dir.h"

namespace fs = std::filesystem;

namespace lib {

fs::path horizon_game_dir(const fs::path& data) { return data / "game"; }
fs::path java_game_dir(const fs::path& data) { return data / "game-java-1.21.1"; }

fs::path current_game_dir_for(const fs::path& data, const Settings& settings, const brand::Brand& catalogue) {
  for (const brand::BrandServer& server : catalogue.servers) {
    if (server.id == settings.selected_server_id)
      return server.client == "horizon" ? horizon_game_dir(data) : java_game_dir(data);
  }
  return java_game_dir(data);
}

fs::path current_game_dir() {
  return current_game_dir_for(util::data_dir(), load_settings(), brand::current_brand());
}

}  // namespace lib
