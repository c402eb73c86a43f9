// Which libraries of a version file belong on this computer, and their download items.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "net/download.h"
#include "util/json.h"
#include "util/result.h"

namespace mojang {

// The last rule that names this system (or no system) decides; no rules: allowed.
bool library_allowed(const util::Json& entry);

// The items of the allowed libraries, main jar before native jar, in file order.
// Destinations under <mc>/"libraries", twins under <reuse>/"libraries".
util::Result<std::vector<net::DownloadItem>> library_items(
    const util::Json& version_file, const std::filesystem::path& mc,
    const std::optional<std::filesystem::path>& reuse);

// One download object ({path, url, sha1, size}) placed under `base` (and its twin).
util::Result<net::DownloadItem> path_item(const util::Json& download, std::string_view path_key,
                                          const std::filesystem::path& base,
                                          const std::optional<std::filesystem::path>& reuse_base);

}  // namespace mojang
