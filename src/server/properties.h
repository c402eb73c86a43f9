// The server's own files written from the settings: "server.properties", merged so that
// every line the launcher does not manage stays as the user left it, and "eula.txt".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "server/config.h"
#include "util/result.h"

namespace server {

// A value as one line of a properties file: "\" doubled, "!", "#", ":" and "=" behind a
// backslash, printable ASCII as it is, everything else as \uXXXX (UTF-16 units, uppercase).
std::string escape_property_value(std::string_view text);

// The existing file's bytes merged with the managed entries of `config`. Lines are LF-ended
// (a CR before the LF dropped); a line ending in an odd number of backslashes continues on
// the next, and the continuation stays with its line. A non-comment line whose key (the text
// before the first "=" or ":", trimmed) is a managed key is replaced, continuation and all;
// every other line is copied byte for byte; managed keys not met are appended in order.
std::string merge_properties(std::string_view existing, const ServerConfig& config);

// Reads "server.properties" in `server_dir` (a missing file counts as empty; any other read
// error is "<path>: <system text>") and writes the merge with write_atomic.
util::Status write_server_properties(const std::filesystem::path& server_dir, const ServerConfig& config);

// "eula.txt": the licence comment line and "eula=true".
std::string eula_text();

}  // namespace server
