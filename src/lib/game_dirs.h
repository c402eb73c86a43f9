// The rule that picks the game directory of the saved server choice. Nothing here creates a
// directory.
#pragma once

#include <filesystem>

#include "brand/brand.h"
#include "lib/env.h"
#include "lib/settings.h"

namespace lib {

// The game directory of the chosen client (`chosen_client`: by saved id, else by saved
// address, else Java), the one the snapshot names.
std::filesystem::path current_game_dir_for(const std::filesystem::path& data, const Settings& settings,
                                           const brand::Brand& catalogue);
// The same from "settings.json" and the current catalogue (which may fetch the manifest).
std::filesystem::path fetch_current_game_dir(Env& env);

}  // namespace lib
