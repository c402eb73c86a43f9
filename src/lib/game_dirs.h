// The rule that picks the game directory of the saved server choice. Nothing here creates a
// directory.
#pragma once

#include <filesystem>

#include "brand/brand.h"
#include "lib/env.h"
#include "lib/settings.h"

namespace lib {

// The first catalogue server whose id is `selected_server_id`: its client's directory (the
// Horizon one when its client is exactly "horizon"), else the Java one (no fallback to the
// address).
std::filesystem::path current_game_dir_for(const std::filesystem::path& data, const Settings& settings,
                                           const brand::Brand& catalogue);
// The same from "settings.json" and the current catalogue (which may fetch the manifest).
std::filesystem::path fetch_current_game_dir(Env& env);

}  // namespace lib
