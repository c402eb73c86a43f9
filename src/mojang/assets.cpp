/*
 * Installs a version's assets in two phases. asset_index_item turns the version file's
 * "assetIndex" into one download item, and install_assets fetches that item alone and reads it
 * back from disk. asset_object_items then expands the index's "objects" into one item per distinct
 * hash under <mc>/assets/objects/<first two>/<hash>. Those objects are downloaded without
 * fail-fast, so their failures are only counted and logged. Every item may carry a reuse_from twin
 * at the same relative spot in the reuse directory.
 */
#include "mojang/assets.h"

#include <algorithm>
#include <set>

#include "mojang/endpoints.h"
#include "mojang/json_io.h"
#include "util/encoding.h"
#include "util/safe_path.h"

namespace fs = std::filesystem;
using util::Json;

namespace mojang {

namespace {

// Accepts exactly 40 hex digits of either case. The hash is checked here before it is used in a
// path or a URL.
bool is_hex40(std::string_view h) {
  return h.size() == 40 && std::all_of(h.begin(), h.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Only A–F need changing, since is_hex40 has already refused every other letter; e.g. "AB12…"
// becomes "ab12…".
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// Optional in and optional out, so one call serves both the own directory, which is always given,
// and the reuse directory, which may be absent; e.g. dir "/m" with id "17" gives
// "/m/assets/indexes/17.json".
std::optional<fs::path> asset_index_path(const std::optional<fs::path>& dir, std::string_view id) {
  if (!dir) return std::nullopt;
  return *dir / "assets" / "indexes" / (std::string(id) + ".json");
}

util::Result<std::vector<net::DownloadItem>> asset_object_items(const Json& index, const fs::path& mc,
                                                                const std::optional<fs::path>& reuse,
                                                                const Endpoints& at) {
  const Json* objects = member(index, "objects");
  if (!objects || !objects->is_object())
    return util::error(util::ErrorKind::BadInput, "В индексе ресурсов нет объектов");
  std::vector<std::string> keys;
  keys.reserve(objects->size());
  for (auto it = objects->begin(); it != objects->end(); ++it) keys.push_back(it.key());
  // Sorting the keys fixes the item order, so it does not depend on how the JSON object iterates.
  std::sort(keys.begin(), keys.end());
  std::set<std::string> seen;
  std::vector<net::DownloadItem> items;
  for (const std::string& key : keys) {
    const Json& entry = (*objects)[key];
    const Json* hash = member(entry, "hash");
    // An entry without a string hash is skipped, but a string that is not a valid hash fails the
    // whole list below.
    if (!hash || !hash->is_string()) continue;
    const std::string& written = hash->get_ref<const std::string&>();
    if (!is_hex40(written))
      return util::error(util::ErrorKind::BadInput,
                         "Плохой хеш " + util::quoted(written) + " в индексе ресурсов");
    const std::string h = lower(written);
    // Several keys may carry the same hash and so share one destination; only the first key in
    // sorted order yields an item.
    if (!seen.insert(h).second) continue;
    // e.g. hash "ab12…" gives the relative path "ab/ab12…", the same under the own and the reuse
    // directory.
    const fs::path rel = fs::path(h.substr(0, 2)) / h;
    net::DownloadItem item;
    item.size = json_size(entry);
    item.url = asset_object_url(at, h);
    item.sha1 = h;
    item.path = mc / "assets" / "objects" / rel;
    if (reuse) item.reuse_from = *reuse / "assets" / "objects" / rel;
    items.push_back(std::move(item));
  }
  return items;
}

util::Result<net::DownloadItem> asset_index_item(const Json& version_file, const fs::path& mc,
                                                 const std::optional<fs::path>& reuse) {
  // When "assetIndex" is absent, the lookups run on an empty value, so the error names the first
  // required field, "id".
  static const Json kNone;
  const Json* found = member(version_file, "assetIndex");
  const Json& asset_index = found ? *found : kNone;
  auto id = json_required_str(asset_index, "id");
  if (!id) return std::move(id).take_error();
  auto url = json_required_str(asset_index, "url");
  if (!url) return std::move(url).take_error();
  auto sha1 = json_required_str(asset_index, "sha1");
  if (!sha1) return std::move(sha1).take_error();
  // The id becomes a file name under assets/indexes, so "<id>.json" must pass the relative-path
  // check before any path is built from it.
  if (auto safe = util::is_safe_relative_path(*id + ".json"); !safe) return std::move(safe).take_error();

  net::DownloadItem item;
  item.size = json_size(asset_index);
  item.url = *url;
  item.sha1 = *sha1;
  item.path = *asset_index_path(mc, *id);
  item.reuse_from = asset_index_path(reuse, *id);
  return item;
}

util::Status install_assets(const Json& version_file, const fs::path& mc, const std::optional<fs::path>& reuse,
                            unsigned jobs, const Endpoints& at, progress::Reporter& reporter) {
  auto index_item = asset_index_item(version_file, mc, reuse);
  if (!index_item) return std::move(index_item).take_error();
  // The index is fetched on its own with one worker and fail-fast, because without it no object
  // can be listed.
  auto fetched = net::download_all({*index_item}, 1, "assets", "Ресурсы игры", reporter, true);
  if (!fetched) return std::move(fetched).take_error();
  // The index is read back from its destination, which works the same whether it was just fetched,
  // already there, or taken from the twin.
  auto index = read_json_file(index_item->path);
  if (!index) return std::move(index).take_error();
  auto items = asset_object_items(*index, mc, reuse, at);
  if (!items) return std::move(items).take_error();

  reporter.log("Ресурсы игры: " + std::to_string(items->size()) + " файлов");
  // At least 8 workers are used; e.g. jobs 4 gives 8 and jobs 16 gives 16. fail_fast is false, so
  // each failed object is counted in the summary instead of stopping the run.
  auto summary = net::download_all(*items, std::max(8u, jobs), "assets", "Ресурсы игры (звуки, языки)", reporter, false);
  if (!summary) return std::move(summary).take_error();
  // Failures are only logged, and the returned status stays a success.
  if (summary->failed > 0) {
    reporter.log("Не скачалось " + std::to_string(summary->failed) +
                 " файлов ресурсов (будут докачаны в следующий раз): " + summary->first_error.value_or(""));
  }
  reporter.log("Ресурсы: скачано " + std::to_string(summary->downloaded) + ", взято из .minecraft " +
               std::to_string(summary->copied));
  return {};
}

}  // namespace mojang
