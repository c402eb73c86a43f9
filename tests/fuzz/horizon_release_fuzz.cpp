// The release mirror's latest-release document: assets, download addresses and the label.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "horizon/checked_get.h"
#include "horizon/release_mirror.h"
#include "horizon/source_labels.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const util::Json release = util::Json::parse(text, nullptr, false);
  if (release.is_discarded()) return 0;
  if (auto assets = horizon::read_release(release)) {
    // Only addresses that pass the address rule may leave the document.
    if (!horizon::is_allowed_address(assets->archive_url) || !horizon::is_allowed_address(assets->sums_url))
      std::abort();
  }
  if (release.is_object() && release.contains("published_at")) (void)horizon::nightly_label(release["published_at"]);
  if (release.is_object() && release.contains("assets"))
    (void)horizon::release_asset_url(release["assets"], "SHA256SUMS");
  // A Location header resolved against the document's address.
  (void)horizon::resolve_location("https://api.github.com/repos/x/y/releases/latest", text);
  return 0;
}
