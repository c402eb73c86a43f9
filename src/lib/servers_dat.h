// The game's server list "servers.dat": uncompressed NBT, integers big-endian, texts in
// Java's modified UTF-8. The launcher writes it whole from the catalogue before a start, so
// the game's multiplayer screen lists only the catalogue's servers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "brand/brand.h"
#include "util/result.h"

namespace lib {

// Java's modified UTF-8 of valid UTF-8 text: U+0000 as C0 80, characters above U+FFFF as
// two three-byte surrogates. Invalid input bytes become U+FFFD.
std::string modified_utf8(std::string_view utf8);

// The file's bytes for the enabled servers, in catalogue order. A server whose name or
// address does not fit the format's 16-bit length is left out rather than cut.
std::string encode_servers_dat(const std::vector<brand::BrandServer>& servers);

// Writes <game_dir>/"servers.dat" through write_atomic; the error is its file-error text.
util::Status write_servers_dat(const std::filesystem::path& game_dir,
                               const std::vector<brand::BrandServer>& servers);

}  // namespace lib
