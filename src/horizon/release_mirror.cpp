/*
 * Finds the newest mirror build by building the latest-release address, fetching and parsing the
 * release document under a size cap, and taking the archive's and SHA256SUMS's download addresses
 * from its assets. It then fetches that list and takes the archive's checksum from it. Each step
 * returns the first error it meets, so no later request is made.
 */
#include "horizon/release_mirror.h"

#include "horizon/checked_get.h"
#include "horizon/checksums.h"
#include "horizon/source_labels.h"
#include "platform/horizon_names.h"
#include "util/unicode.h"

namespace horizon {

using util::Json;

namespace {

// A missing asset is BadInput and an address that is_allowed_address turns down is Refused, so
// callers can tell the two apart.
util::Result<std::string> asset_address(const Json& assets, std::string_view name) {
  auto url = release_asset_url(assets, name);
  if (!url) return util::error(util::ErrorKind::BadInput, "GitHub: нет " + std::string(name));
  if (!is_allowed_address(*url))
    return util::error(util::ErrorKind::Refused, "GitHub: адрес " + std::string(name) + " должен быть https");
  return *url;
}

util::Result<Json> parse_json(std::string_view url, const std::string& body) {
  auto value = util::parse_json(body);
  // Keeps the parser's error kind and puts the request address in front of its text.
  if (!value) return util::error(value.kind(), std::string(url) + ": " + value.error());
  return value;
}

}  // namespace

std::string latest_release_url(std::string_view api_base) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  return std::string(api_base) + "/repos/" + std::string(kMirrorOwner) + "/" + std::string(kMirrorRepository) +
         "/releases/latest";
}

std::optional<std::string> release_asset_url(const Json& assets, std::string_view name) {
  if (!assets.is_array()) return std::nullopt;
  for (const Json& asset : assets) {
    if (!asset.is_object()) continue;
    auto n = asset.find("name");
    if (n == asset.end() || !n->is_string() || n->get_ref<const std::string&>() != name) continue;
    auto url = asset.find("browser_download_url");
    // The first entry with the name decides: if its URL is missing or not text, the answer is none
    // even when a later entry of that name has one.
    if (url == asset.end() || !url->is_string()) return std::nullopt;
    return url->get<std::string>();
  }
  return std::nullopt;
}

util::Result<ReleaseAssets> read_release(const Json& release) {
  const Json* assets = nullptr;
  if (release.is_object()) {
    auto it = release.find("assets");
    if (it != release.end() && it->is_array()) assets = &*it;
  }
  if (!assets) return util::error(util::ErrorKind::BadInput, "GitHub: в релизе нет файлов");
  // The archive is looked up before the sums list, so when both are absent the error names the
  // archive.
  auto archive = asset_address(*assets, platform::kHorizonArchive);
  if (!archive) return std::move(archive).take_error();
  auto sums = asset_address(*assets, kSumsName);
  if (!sums) return std::move(sums).take_error();
  // Reached only when `release` is an object; a missing published_at becomes a null Json, which
  // nightly_label turns into plain "Nightly".
  auto published = release.find("published_at");
  return ReleaseAssets{*archive, *sums, nightly_label(published == release.end() ? Json() : *published)};
}

util::Result<BuildSource> mirror_source(const net::ClientConfig& client, std::string_view api_base,
                                        const std::function<bool()>& cancelled) {
  const std::string url = latest_release_url(api_base);
  auto body = get_checked(client, url, cancelled, kMaxReleaseDocument);
  if (!body) return std::move(body).take_error();
  auto document = parse_json(url, *body);
  if (!document) return std::move(document).take_error();
  auto release = read_release(*document);
  if (!release) return std::move(release).take_error();

  auto list = get_checked(client, release->sums_url, cancelled, kMaxSumsList);
  if (!list) return std::move(list).take_error();
  // The list goes through utf8_lossy before the search, so invalid bytes in it do not stop the
  // lookup.
  auto sha256 = sha256_from_sums(util::utf8_lossy(*list), platform::kHorizonArchive);
  if (!sha256) return util::error(util::ErrorKind::BadInput, "GitHub: в SHA256SUMS нет архива");
  return BuildSource{std::string(kSourceGithub), release->archive_url, std::move(*sha256), release->label, release->archive_url};
}

}  // namespace horizon
