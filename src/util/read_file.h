// Whole-file reads for small files (settings, records, catalogues).
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace util {

// The file's bytes, or "<path>: <system text>".
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace util
