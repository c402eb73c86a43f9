// The labels a found build carries into its installed record, and the file dates in them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/json.h"

namespace horizon {

// "DD.MM.YYYY" in UTC for seconds since the Unix epoch; "?" before 1970-01-01.
std::string format_date(std::int64_t seconds);
// The date of the file's modification time (links followed); "?" when it cannot be read.
std::string format_file_date(const std::filesystem::path& path);

// "Nightly · DD.MM.YYYY" from a release's `published_at` ("YYYY-MM-DD…"): its first 10
// bytes split at "-" into exactly three parts; anything else gives "Nightly".
std::string nightly_label(const util::Json& published_at);
// "Локальная сборка · " and the archive's date.
std::string archive_label(const std::filesystem::path& archive);
// "Локальная папка · " and the date of the folder's "horizon-client".
std::string folder_label(const std::filesystem::path& folder);

}  // namespace horizon
