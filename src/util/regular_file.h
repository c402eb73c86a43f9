// Opening a file that must be a regular one. A pipe, a socket or a device under a name where
// a file was expected (a player's shared folders can hold anything) is never opened in a way
// that could wait: a pipe's open waits for a writer, and its reads for data, for ever.
#pragma once

#include <filesystem>

#include "util/unique_fd.h"

namespace util {

// The regular file at `path`, open for reading (blocking reads, as usual for files); an
// invalid descriptor when it is anything else, missing or cannot be opened. With
// `follow_links` false a symbolic link at `path` (its last part) counts as no file.
UniqueFd open_regular(const std::filesystem::path& path, bool follow_links = true);

}  // namespace util
