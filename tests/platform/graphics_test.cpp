/*
 * Checks that has_gpu_render_node answers true only once the directory holds a renderD128 entry: a
 * missing path, an empty directory and card0 alone answer false.
 */
#include "platform/graphics.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

using testkit::TempDir;

TEST(GpuRenderNode, OnlyARenderNodeCounts) {
  TempDir dir;
  EXPECT_FALSE(platform::has_gpu_render_node(dir / "missing"));
  EXPECT_FALSE(platform::has_gpu_render_node(dir.path()));
  std::ofstream(dir / "card0").put('\0');  // a display without 3D, as with a virtual screen
  EXPECT_FALSE(platform::has_gpu_render_node(dir.path()));
  std::ofstream(dir / "renderD128").put('\0');
  EXPECT_TRUE(platform::has_gpu_render_node(dir.path()));
}
