// Mojang's version file: every download item it names lands inside its own directory, or
// the reading fails with a sentence.
#include "fuzz_support.h"
#include "java/runtime.h"
#include "mojang/assets.h"
#include "mojang/install.h"
#include "mojang/json_io.h"
#include "mojang/libraries.h"

namespace fs = std::filesystem;

namespace {
const fs::path kMc = "/cubrel-fuzz/mc";
const fs::path kReuse = "/cubrel-fuzz/other";

// Each item must lie below its own folder and must carry a reuse path below the matching folder
// under kReuse; an item with no reuse path fails the check.
void check_item(const net::DownloadItem& item, const fs::path& under, const fs::path& twin_under) {
  FUZZ_CHECK(fuzz::is_below(under, item.path));
  FUZZ_CHECK(item.reuse_from && fuzz::is_below(twin_under, *item.reuse_from));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Input that does not read as a version file ends the run with nothing checked.
  auto version_file = mojang::manifest_context_error("1.21.1", fuzz::text(data, size));
  if (!version_file) return 0;
  const util::Json& v = *version_file;

  if (auto libraries = mojang::library_items(v, kMc, kReuse)) {
    for (const auto& item : *libraries) check_item(item, kMc / "libraries", kReuse / "libraries");
  }
  // Reading succeeds even when no logging item is present, so the check runs only when a read
  // result holds an item.
  if (auto logging = mojang::logging_item(v, kMc, kReuse); logging && *logging) {
    check_item(**logging, kMc / "assets" / "log_configs", kReuse / "assets" / "log_configs");
  }
  // The asset index lands under assets/indexes on both roots.
  if (auto index = mojang::asset_index_item(v, kMc, kReuse)) {
    check_item(*index, kMc / "assets" / "indexes", kReuse / "assets" / "indexes");
  }
  (void)mojang::jar_item(v, "client", std::string(40, '0'), kMc / "client.jar");
  (void)mojang::jar_item(v, "server", std::string(40, '0'), kMc / "server.jar");
  (void)java::runtime_component(v);
  return 0;
}
