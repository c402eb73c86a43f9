// The asset index of a version file and every object it lists, under <mc>/"assets".
// Objects that cannot be fetched do not fail the installation: they are logged and fetched
// by the next run. Runs on the task thread; objects on at least 8 workers.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "mojang/endpoints.h"
#include "net/download.h"
#include "progress/progress.h"
#include "util/json.h"
#include "util/result.h"

namespace mojang {

// The objects come from `at`'s resources address.
util::Status install_assets(const util::Json& version_file, const std::filesystem::path& mc,
                            const std::optional<std::filesystem::path>& reuse, unsigned jobs,
                            const Endpoints& at, progress::Reporter& reporter);

std::optional<std::filesystem::path> asset_index_path(const std::optional<std::filesystem::path>& dir,
                                                      std::string_view id);

// The index file that `assetIndex` of a version file names (`id`, `url`, `sha1` required),
// at <mc>/"assets/indexes"/<id>.json; the file name must be a safe relative path.
util::Result<net::DownloadItem> asset_index_item(const util::Json& version_file, const std::filesystem::path& mc,
                                                 const std::optional<std::filesystem::path>& reuse);

// One item per distinct hash, in key order, fetched from `at`. A hash in capital letters is
// lowercased, since files are verified against the lowercase digest.
util::Result<std::vector<net::DownloadItem>> asset_object_items(const util::Json& index,
                                                                const std::filesystem::path& mc,
                                                                const std::optional<std::filesystem::path>& reuse,
                                                                const Endpoints& at = {});

}  // namespace mojang
