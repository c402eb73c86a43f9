// The two game directories and the rule that picks one for the saved server choice.
// Nothing here creates a directory.
#pragma once

#include <filesystem>

#include "brand/brand.h"
#include "lib/settings.h"

namespace lib {

std::filesystem::path horizon_game_dir(const std::filesystem::path& data);  // <data>/"game"
std::filesystem::path java_game_dir(const std::filesystem::path& data);     // <data>/"game-java-1.21.1"

// The first catalogue server whose id is `selected_server_id`: the Horizon directory when
// its client is exactly "horizon", else the Java one (no fallback to the address).
std::filesystem::path current_game_dir_for(const std::filesystem::path& data, const Settings& settings,
                                           const brand::Brand& catalogue);
// The same from "settings.json" and the current catalogue, read anew.
std::filesystem::path current_game_dir();

}  // namespace lib
