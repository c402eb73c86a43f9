/*
 * Checks the rules for relative paths read from a manifest: a path passes only when every
 * component is a plain name, path_components drops empty and single-dot parts but keeps "..", and
 * is_plain_name refuses empty, dot-only, separator and NUL names.
 */
#include "util/safe_path.h"

#include <gtest/gtest.h>

TEST(SafeRelativePath, AcceptsPlainNamesAndRefusesEscapes) {
  EXPECT_EQ(util::is_safe_relative_path("lib/a.jar").value(), std::filesystem::path("lib/a.jar"));
  EXPECT_TRUE(util::is_safe_relative_path("a/./b").ok());
  EXPECT_TRUE(util::is_safe_relative_path("a//b").ok());
  // A leading "./" or a bare "." is refused, although a "." inside the path passes.
  for (const char* bad : {"", "/etc/x", "./a", ".", "a/../b", "..", "C:x", "a\\b"}) {
    EXPECT_FALSE(util::is_safe_relative_path(bad).ok()) << bad;
  }
  // The error quotes the path with its inner quote escaped.
  EXPECT_EQ(util::is_safe_relative_path("\"/../x").error(),
            "Небезопасный путь \"\\\"/../x\" в манифесте");
}

TEST(SafeRelativePath, ComponentsAndPlainNames) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(util::path_components("a/./b"), (Parts{"a", "b"}));
  EXPECT_EQ(util::path_components("./a//b/"), (Parts{"a", "b"}));
  EXPECT_EQ(util::path_components("../x"), (Parts{"..", "x"}));
  EXPECT_EQ(util::path_components(""), Parts{});

  EXPECT_TRUE(util::is_plain_name("26.3-build.7"));
  EXPECT_TRUE(util::is_plain_name("...."));
  // The last case holds an embedded NUL, so its length is given explicitly.
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view("a\\b"), std::string_view("/"),
                               std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(util::is_plain_name(bad)) << bad;
  }
}
