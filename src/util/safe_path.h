// The check that a relative path from downloaded metadata stays inside its base directory.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace util {

// Refuses "", "\", ":", a root, a leading "." and ".."; the error reads
// "Небезопасный путь \"<text>\" в манифесте".
Result<std::filesystem::path> is_safe_relative_path(std::string_view text);

}  // namespace util
