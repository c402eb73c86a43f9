// Checks on names and relative paths taken from downloaded or stored metadata before they
// become parts of paths under a base directory.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace util {

// Refuses "", "\", ":", a root, a leading "." and ".."; the error reads
// "Небезопасный путь \"<text>\" в манифесте".
Result<std::filesystem::path> is_safe_relative_path(std::string_view text);

// The parts of a "/"-separated path that count as components: empty parts (a doubled or
// trailing "/") and "." parts are none, so "a/./b" has the two components a and b.
std::vector<std::string_view> path_components(std::string_view text);

// One plain file name: not empty, not "." or "..", and without "/", "\" or NUL.
bool is_plain_name(std::string_view name);

}  // namespace util
