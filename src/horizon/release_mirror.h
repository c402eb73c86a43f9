// The release mirror: the latest release of the repository horizon-mirror on the public
// code-hosting service's REST API, with the build archive and its "SHA256SUMS" among the
// release's assets. The API base is a setting: the application's is kMirrorApiBase, a test
// build's environment may point it at loopback. Blocking; the setup task's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "horizon/build_source.h"
#include "net/http.h"
#include "util/json.h"
#include "util/result.h"

namespace horizon {

inline constexpr std::string_view kMirrorApiBase = "https://api.github.com";
inline constexpr std::string_view kMirrorOwner = "cubrel";
inline constexpr std::string_view kMirrorRepository = "horizon-mirror";
// The most of the release document and of "SHA256SUMS" that is read (as received and as
// decoded): a release with hundreds of assets stays far below, an endless reply stops here.
inline constexpr std::uint64_t kMaxReleaseDocument = 4 * 1024 * 1024;
inline constexpr std::uint64_t kMaxSumsList = 1024 * 1024;

// "<api_base>/repos/<owner>/horizon-mirror/releases/latest", the base without trailing "/".
std::string latest_release_url(std::string_view api_base);

// The `browser_download_url` of the first asset (an object) whose `name` is `name`, when
// that is a text; later assets of the same name are not looked at.
std::optional<std::string> release_asset_url(const util::Json& assets, std::string_view name);

// What a release document names: the archive's and the checksum list's addresses (both
// passing the address rule) and the build's label.
struct ReleaseAssets {
  std::string archive_url;
  std::string sums_url;
  std::string label;
};
// "GitHub: в релизе нет файлов", "GitHub: нет <archive>", "GitHub: нет SHA256SUMS", or
// "GitHub: адрес <name> должен быть https".
util::Result<ReleaseAssets> read_release(const util::Json& release);

// The latest release under `api_base` as a "github" source: the document, then its checksum
// list, both through `get_checked`. Request errors read "<url>: <reason>"; a list that does
// not name the archive: "GitHub: в SHA256SUMS нет архива".
util::Result<BuildSource> mirror_source(const net::ClientConfig& client, std::string_view api_base,
                                        const std::function<bool()>& cancelled = {});

}  // namespace horizon
