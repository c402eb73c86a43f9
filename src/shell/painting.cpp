/*
 * Turns on WebKit's CPU painting when there is no GPU render node and the variable is unset.
 */
#include "shell/painting.h"

#include <cstdlib>

#include "platform/graphics.h"

namespace shell {

namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

}  // namespace

void choose_page_painting() {
  if (std::getenv(kCpuPainting) != nullptr || platform::has_gpu_render_node()) return;
  setenv(kCpuPainting, "1", 0);
}

}  // namespace shell
