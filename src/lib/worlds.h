// The single-player worlds of the current game directory (command `list_worlds`) and the
// size of a folder tree. Walks everything afresh on each call; takes no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "util/json.h"
#include "util/result.h"

namespace lib {

class App;
class Args;

// One record {folder, last_played, size, icon} when <entry>/"level.dat" is a regular file
// (links followed), else nothing.
std::optional<util::Json> read_world(const std::filesystem::path& entry);
// The records of <game dir>/"saves", newest first (stable); [] when it cannot be read.
util::Json list_worlds_in(const std::filesystem::path& game_dir);
// Total size below a folder; links count their own size and are never entered.
std::uint64_t dir_size(const std::filesystem::path& folder);

util::Result<util::Json> list_worlds(App& app, const Args& args);

}  // namespace lib
