// The Horizon client's command line and environment, and its start from an installed
// build folder (<data>/"versions"/<tag>/"horizon-client") in `horizon_game_dir`.
// Runs on the launch task's thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/game_options.h"
#include "game/game_watch.h"
#include "game/offline_look.h"
#include "game/quick_play.h"
#include "util/result.h"

namespace horizon {

// The words of `extra_args`: white space separates, single or double quotes group (the
// quotes themselves dropped), a group never closed runs to the end; no escapes.
std::vector<std::string> split_extra_args(std::string_view text);

// The resource directory and arguments (without the program) for a build.
std::vector<std::string> horizon_arguments(const std::filesystem::path& data, std::string_view tag,
                                           const game::GameOptions& settings,
                                           const std::optional<game::QuickPlay>& quick);

// `base` with HORIZON_HOME set, HORIZON_LAUNCHER_EXE removed and the look's variables added.
std::map<std::string, std::string> horizon_environment(std::map<std::string, std::string> base,
                                                       const std::filesystem::path& game_dir,
                                                       const game::OfflineLook& look);

// Creates the game directory, announces the start through `on_line` and starts the client,
// followed on `start_thread`. Errors: "{path}: {system text}" for the directory, "Не
// запустить игру: {}" for the start, the watch's errors (game_watch.h).
util::Result<std::shared_ptr<game::GameProcess>> launch_horizon(const std::filesystem::path& data, std::string_view tag,
                                                          const game::GameOptions& settings,
                                                          const std::optional<game::QuickPlay>& quick,
                                                          const game::OfflineLook& look, game::LineHandler on_line,
                                                          game::ExitHandler on_exit,
                                                          const util::ThreadStarter& start_thread);

}  // namespace horizon
