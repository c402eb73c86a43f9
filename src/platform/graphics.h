// What the computer offers for drawing the window's page.
#pragma once

#include <filesystem>

namespace platform {

// Where Linux lists its graphics devices; a GPU that can render has a "renderD<N>" node there.
inline constexpr const char* kDriDir = "/dev/dri";

// Whether `dri` holds a render node. Without one, OpenGL is Mesa's software renderer.
bool has_gpu_render_node(const std::filesystem::path& dri = kDriDir);

}  // namespace platform
