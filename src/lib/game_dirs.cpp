#include "lib/game_dirs.h"

#include "lib/game_client.h"

namespace fs = std::filesystem;

namespace lib {

fs::path current_game_dir_for(const fs::path& data, const Settings& settings, const brand::Brand& catalogue) {
  return chosen_client(settings, catalogue).game_dir(data);
}

fs::path fetch_current_game_dir(Env& env) {
  // The settings first, as the snapshot reads them: the catalogue may wait for the manifest.
  const Settings settings = env.settings().load();
  return current_game_dir_for(env.data(), settings, env.catalogue().fetch_current());
}

}  // namespace lib
