// The asset index: one item per distinct lowercase hash, each stored inside the objects
// folder under its own hash, or a sentence.
#include <set>

#include "fuzz_support.h"
#include "mojang/assets.h"
#include "mojang/json_io.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto index = mojang::manifest_context_error("17", fuzz::text(data, size));
  if (!index) return 0;
  const fs::path mc = "/cubrel-fuzz/mc";
  auto items = mojang::asset_object_items(*index, mc, fs::path("/cubrel-fuzz/other"));
  if (!items) {
    FUZZ_CHECK(!items.error().empty());
    return 0;
  }
  std::set<std::string> hashes;
  for (const auto& item : *items) {
    FUZZ_CHECK(item.sha1.size() == 40 && item.sha1.find_first_not_of("0123456789abcdef") == std::string::npos);
    FUZZ_CHECK(hashes.insert(item.sha1).second);
    FUZZ_CHECK(item.path == mc / "assets" / "objects" / item.sha1.substr(0, 2) / item.sha1);
    FUZZ_CHECK(item.url.ends_with("/" + item.sha1.substr(0, 2) + "/" + item.sha1));
  }
  return 0;
}
