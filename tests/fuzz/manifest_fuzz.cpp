// The update manifest through the strict record reader: any text either fails with a
// sentence or gives a manifest whose parts can be written out.
#include "fuzz_support.h"
#include "remote/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = remote::parse_manifest(fuzz::text(data, size));
  if (!manifest) {
    FUZZ_CHECK(!manifest.error().empty());
    return 0;
  }
  for (const auto& news : manifest->news) (void)remote::to_json(news).dump();
  if (manifest->launcher) (void)remote::to_json(*manifest->launcher).dump();
  if (manifest->game) (void)remote::to_json(*manifest->game).dump();
  if (manifest->servers) {
    for (const auto& server : *manifest->servers) (void)brand::normalize_address(server.address);
  }
  return 0;
}
