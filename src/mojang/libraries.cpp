/*
 * Turns the "libraries" array of a version file into download items. Each entry is first filtered
 * by its rules for this platform. An allowed entry then adds its "artifact", and also the native
 * download when "natives" names a classifier for this system. path_item builds every item the same
 * way, checking the relative path before joining it to the destination base and the reuse base.
 */
#include "mojang/libraries.h"

#include "mojang/json_io.h"
#include "platform/system.h"
#include "util/safe_path.h"

namespace fs = std::filesystem;
using util::Json;

namespace mojang {

namespace {

// "${arch}" in a native classifier name stands for the word size.
std::string native_classifier(std::string name) {
  const std::string arch = "${arch}";
  // Every occurrence is replaced, always with "64"; e.g. "natives-linux-${arch}" becomes
  // "natives-linux-64".
  for (size_t at; (at = name.find(arch)) != std::string::npos;) name.replace(at, arch.size(), "64");
  return name;
}

}  // namespace

bool library_allowed(const Json& entry) {
  const Json* rules = member(entry, "rules");
  if (!rules || !rules->is_array()) return true;
  // Rules are walked from the end, so the first match found is the last one in file order. A rule
  // naming another system is skipped. A rule with no os, or with no string name, decides just like
  // one naming this system. When every rule names another system, the library is refused.
  for (auto it = rules->rbegin(); it != rules->rend(); ++it) {
    const Json* os = member(*it, "os");
    const Json* name = os ? member(*os, "name") : nullptr;
    if (name && name->is_string() && name->get<std::string>() != platform::kLibraryOs) continue;
    const Json* action = member(*it, "action");
    // Any action other than the string "allow" refuses the library.
    return action && action->is_string() && action->get<std::string>() == "allow";
  }
  return false;
}

util::Result<net::DownloadItem> path_item(const Json& download, std::string_view path_key, const fs::path& base,
                                          const std::optional<fs::path>& reuse_base) {
  auto path = json_required_str(download, path_key);
  if (!path) return std::move(path).take_error();
  // The checked path (*safe) is joined below, not the raw string.
  auto safe = util::is_safe_relative_path(*path);
  if (!safe) return std::move(safe).take_error();
  auto url = json_required_str(download, "url");
  if (!url) return std::move(url).take_error();
  auto sha1 = json_required_str(download, "sha1");
  if (!sha1) return std::move(sha1).take_error();
  net::DownloadItem item;
  item.size = json_size(download);
  item.url = *url;
  item.sha1 = *sha1;
  item.path = base / *safe;
  // The twin mirrors the destination's relative path under the reuse base.
  if (reuse_base) item.reuse_from = *reuse_base / *safe;
  return item;
}

util::Result<std::vector<net::DownloadItem>> library_items(const Json& version_file, const fs::path& mc,
                                                           const std::optional<fs::path>& reuse) {
  const Json* libraries = member(version_file, "libraries");
  if (!libraries || !libraries->is_array())
    return util::error(util::ErrorKind::BadInput, "В файле версии нет библиотек");
  std::optional<fs::path> reuse_base;
  if (reuse) reuse_base = *reuse / "libraries";
  std::vector<net::DownloadItem> items;
  for (const Json& entry : *libraries) {
    if (!library_allowed(entry)) continue;
    const Json* downloads = member(entry, "downloads");
    const Json* native = nullptr;
    const Json* natives = member(entry, "natives");
    // The "natives" map, keyed by this system, gives the classifier name, which is then looked up
    // among the download classifiers.
    if (const Json* name = natives ? member(*natives, platform::kLibraryOs) : nullptr; name && name->is_string()) {
      const Json* classifiers = downloads ? member(*downloads, "classifiers") : nullptr;
      native = classifiers ? member(*classifiers, native_classifier(name->get<std::string>())) : nullptr;
    }
    const Json* artifact = downloads ? member(*downloads, "artifact") : nullptr;
    // The artifact comes first, then the native; either may be absent, and an entry with neither
    // adds nothing.
    for (const Json* download : {artifact, native}) {
      if (!download) continue;
      auto item = path_item(*download, "path", mc / "libraries", reuse_base);
      // One malformed download fails the whole list.
      if (!item) return std::move(item).take_error();
      items.push_back(std::move(item).value());
    }
  }
  return items;
}

}  // namespace mojang
