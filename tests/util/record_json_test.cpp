#include "util/record_json.h"

#include <gtest/gtest.h>

namespace {

std::string nested(int levels, char open, const std::string& inner, char close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += inner;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

}  // namespace

// Copies and writes of a parsed value recurse per level: a deep document must not get through.
TEST(ParseStrict, NestingHasALimit) {
  const int limit = util::kMaxJsonDepth;
  EXPECT_TRUE(util::parse_strict(nested(limit, '[', "", ']')).ok());
  EXPECT_EQ(util::parse_strict(nested(limit + 1, '[', "", ']')).error(), "recursion limit exceeded");
  std::string objects;
  for (int i = 0; i < limit; ++i) objects += "{\"a\":";
  objects += "[]";
  for (int i = 0; i < limit; ++i) objects += "}";
  EXPECT_EQ(util::parse_strict(objects).error(), "recursion limit exceeded");
  // Found by fuzzing: a reply nested 20000 deep overflowed the stack when it was copied.
  EXPECT_EQ(util::parse_strict("{\"user\":" + nested(20000, '[', "1", ']') + "}").error(),
            "recursion limit exceeded");
  EXPECT_EQ(util::parse_strict("[{\"a\":1},{\"a\":2}]").value(), util::Json::parse("[{\"a\":1},{\"a\":2}]"));
}
