/*
 * Reports whether a directory lists a "renderD" node; a missing or unreadable directory counts as
 * having none.
 */
#include "platform/graphics.h"

#include <string>
#include <system_error>

namespace platform {

bool has_gpu_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace platform
