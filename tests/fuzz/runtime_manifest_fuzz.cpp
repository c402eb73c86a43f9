// A Java-runtime manifest: every file lands inside the runtime directory, and every link
// that is judged safe points inside it (read as text: no link is followed); nothing takes
// the name of the runtime's marker.
#include "fuzz_support.h"
#include "java/runtime.h"
#include "mojang/json_io.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = mojang::manifest_context_error("java-runtime-delta", fuzz::text(data, size));
  if (!manifest) return 0;
  // A directory that does not exist: the check for links on disk finds none.
  const fs::path runtime = "/cubrel-fuzz/mc/runtime/delta";
  const fs::path sub = "java-runtime-delta/linux/java-runtime-delta";
  const fs::path reuse = "/cubrel-fuzz/other";
  auto plan = java::plan_runtime_files(*manifest, runtime, sub, reuse);
  if (!plan) {
    FUZZ_CHECK(!plan.error().empty());
    return 0;
  }
  const auto not_the_marker = [&](const fs::path& path) {
    const fs::path rel = path.lexically_relative(runtime);
    return rel.empty() || *rel.begin() != ".cubrel-ok";
  };
  for (const auto& item : plan->files) {
    FUZZ_CHECK(fuzz::is_below(runtime, item.path));
    FUZZ_CHECK(not_the_marker(item.path));
    FUZZ_CHECK(item.reuse_from && fuzz::is_below(reuse / "runtime" / sub, *item.reuse_from));
  }
  for (const auto& [path, sha1] : plan->executables) FUZZ_CHECK(fuzz::is_below(runtime, runtime / path));
  for (const auto& [path, target] : plan->links) {
    FUZZ_CHECK(fuzz::is_below(runtime, runtime / path));
    FUZZ_CHECK(not_the_marker((runtime / path).lexically_normal()));
    if (!java::is_safe_link_target(path, target)) continue;
    const fs::path lands = (runtime / path).parent_path() / target;
    FUZZ_CHECK(fuzz::is_within(runtime, lands));
  }
  return 0;
}
