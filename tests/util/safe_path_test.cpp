#include "util/safe_path.h"

#include <gtest/gtest.h>

TEST(SafeRelativePath, AcceptsPlainNamesAndRefusesEscapes) {
  EXPECT_EQ(util::is_safe_relative_path("lib/a.jar").value(), std::filesystem::path("lib/a.jar"));
  EXPECT_TRUE(util::is_safe_relative_path("a/./b").ok());
  EXPECT_TRUE(util::is_safe_relative_path("a//b").ok());
  for (const char* bad : {"", "/etc/x", "./a", ".", "a/../b", "..", "C:x", "a\\b"}) {
    EXPECT_FALSE(util::is_safe_relative_path(bad).ok()) << bad;
  }
  EXPECT_EQ(util::is_safe_relative_path("\"/../x").error(),
            "Небезопасный путь \"\\\"/../x\" в манифесте");
}
