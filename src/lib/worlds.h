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

// One record {folder, last_played, size (null when unknown), icon} when <entry>/"level.dat" is a regular file
// (links followed), else nothing.
std::optional<util::Json> read_world(const std::filesystem::path& entry);
// The records of <game dir>/"saves", newest first (stable); [] when it cannot be read.
util::Json list_worlds_in(const std::filesystem::path& game_dir);
// Total size below a folder; links count their own size and are never entered. 0 for a
// folder that cannot be read (a folder in it that cannot be read counts nothing). Walks
// depth first with a few descriptors open (one per level) and goes 64 folders deep, as an
// export does: a folder deeper still makes the size unknown (nothing), not a smaller number.
std::optional<std::uint64_t> dir_size(const std::filesystem::path& folder);
// The same as JSON: the number, or null when it is unknown.
util::Json dir_size_json(const std::filesystem::path& folder);

util::Result<util::Json> list_worlds(App& app, const Args& args);

}  // namespace lib
