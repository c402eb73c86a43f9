// Mojang's Java-runtime list: the build of a component is found, or a sentence says why not;
// the manifest's named size never lifts its cap above the fixed one.
#include "fuzz_support.h"
#include "java/runtime.h"
#include "mojang/json_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto list = mojang::manifest_context_error("all", fuzz::text(data, size));
  if (!list) return 0;
  for (const char* component : {"java-runtime-delta", "java-runtime-epsilon", ""}) {
    auto build = java::runtime_build(*list, component);
    FUZZ_CHECK(build.ok() || !build.error().empty());
    if (build) FUZZ_CHECK(mojang::document_cap(build->manifest_size) <= mojang::kMaxDocumentBytes);
  }
  return 0;
}
