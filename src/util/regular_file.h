// Opening a file that must be a regular one. A pipe, a socket or a device under a name where
// a file was expected (a player's shared folders can hold anything) is never opened in a way
// that could wait: a pipe's open waits for a writer, and its reads for data, for ever.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "util/unique_fd.h"

namespace util {

// The regular file at `path`, open for reading (blocking reads, as usual for files); an
// invalid descriptor when it is anything else, missing or cannot be opened. With
// `follow_links` false a symbolic link at `path` (its last part) counts as no file.
UniqueFd open_regular(const std::filesystem::path& path, bool follow_links = true);

// The bytes of the regular file at `path` (links followed) when it holds at most `limit`;
// nothing when it is anything else, cannot be read or holds more. Reads at most `limit` + 1
// bytes, so a file that grows without end costs no more.
std::optional<std::string> read_regular(const std::filesystem::path& path, std::size_t limit);

}  // namespace util
