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

// An account reply or a catalogue of many keys reads in time about linear in its size (each
// key was searched among all before it: 95k keys took 13 s), its keys in their order, and a
// key given twice is still found however far apart the two are, in an object among many.
TEST(ParseStrict, ManyKeysReadInOrderAndARepeatIsFoundAnywhere) {
  const int count = 50000;
  std::string text = "[{\"a\":1},{\"b\":2},{";
  for (int i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  const util::Result<util::Json> read = util::parse_strict(text + "}]");
  ASSERT_TRUE(read.ok()) << read.error();
  const util::Json& object = read->at(2);
  ASSERT_EQ(object.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(std::next(object.begin(), 12345).key(), "k12345");
  EXPECT_EQ(object.at("k49999"), 49999);
  EXPECT_EQ(util::parse_strict(text + ",\"k3\":0}]").error(), "duplicate field `k3`");
  EXPECT_EQ(util::parse_strict("[{\"k\":1},{\"k\":2,\"j\":{\"k\":3},\"k\":4}]").error(), "duplicate field `k`");
}
