#include "util/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace {

std::string nested(int levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

struct Case {
  std::string script;    // as the page's engine wrote it
  std::string expected;  // the value, as strict JSON
};

TEST(ScriptJson, LoneSurrogatesReadAsReplacementCharacters) {
  const Case cases[] = {
      {R"({"url":"\ud800"})", R"({"url":"\ufffd"})"},
      {R"("\udc00")", R"("\ufffd")"},
      {R"("\uD800tail")", R"("\ufffdtail")"},
      {R"("a\udc00b")", R"("a\ufffdb")"},
      {R"("head\uDBFF")", R"("head\ufffd")"},
      {R"("\ud83d\ude00 \ud800\ud83d\ude00")", R"("\ud83d\ude00 \ufffd\ud83d\ude00")"},
      {R"("\udc00\ud800")", R"("\ufffd\ufffd")"},
      {R"("\ud800\u0041\ud800\n")", R"("\ufffdA\ufffd\n")"},
      {R"({"\ud800":1,"k\udfff":{"n\udc00":["\ud800",{"\udbff":"\udc00x"}]}})",
       R"({"\ufffd":1,"k\ufffd":{"n\ufffd":["\ufffd",{"\ufffd":"\ufffdx"}]}})"},
      // An escaped backslash starts no escape.
      {R"("\\ud800 \\\ud800")", R"("\\ud800 \\\ufffd")"},
      // The surrogate's own three bytes, and other bytes that are not UTF-8.
      {"\"a\xED\xA0\x80z\"", R"("a\ufffdz")"},
      {"\"\xED\xB0\x80\xED\xA0\x80\"", R"("\ufffd\ufffd")"},
      {"{\"\xFF\":\"\xC3\"}", R"({"\ufffd":"\ufffd"})"},
      {"\"привет \xF0\x9F\x98\x80\"", "\"привет \xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    const util::Result<util::Json> read = util::parse_script_json(c.script);
    ASSERT_TRUE(read.ok()) << c.script << ": " << read.error();
    EXPECT_EQ(*read, util::Json::parse(c.expected)) << c.script;
    EXPECT_NO_THROW((void)read->dump()) << c.script;  // every text is valid UTF-8
  }
}

TEST(ScriptJson, TextThatIsNoJsonIsRefusedNamingTheByteAndNothingOfTheText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "JSON не читается с байта 1"},
      {R"({"password":"secret)", "JSON не читается с байта 20"},
      {R"({"password":"se\ud80")", "JSON не читается с байта 21"},
      {R"(["se\uZZZZ"])", "JSON не читается с байта 7"},
      {"{\"a\":\xED\xA0\x80}", "JSON не читается с байта 6"},
      {R"({"a":1}secret)", "JSON не читается с байта 8"},
      // Nested past the limit (a command walks the value recursively): the byte of the first
      // bracket too many, however deep the rest goes.
      {nested(util::kMaxJsonDepth + 1), "JSON не читается с байта " + std::to_string(util::kMaxJsonDepth + 1)},
      {R"({"id":"x","args":{"data":)" + nested(90000, "1") + "}}",
       "JSON не читается с байта " + std::to_string(26 + util::kMaxJsonDepth - 2)},
  };
  for (const auto& [text, reason] : cases) {
    const util::Result<util::Json> read = util::parse_script_json(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.kind(), util::ErrorKind::BadInput);
    EXPECT_EQ(read.error(), reason) << text;
  }
}

TEST(ScriptJson, NestingUpToTheLimitReadsAndBracketsInTextsDoNotCount) {
  EXPECT_TRUE(util::parse_script_json(nested(util::kMaxJsonDepth, "\"\\\"[[[\"")).ok());
  const util::Result<util::Json> text = util::parse_script_json(R"({"a":")" + std::string(1000, '[') + R"(\\"})");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ((*text)["a"], std::string(1000, '[') + "\\");
}

// Every reader of outside documents keeps the same bound, with Json::parse's own texts for
// the rest.
TEST(ParseJson, NestingPastTheLimitIsRefusedAndOtherFaultsKeepTheirText) {
  EXPECT_TRUE(util::parse_json(nested(util::kMaxJsonDepth)).ok());
  EXPECT_EQ(util::parse_json("{\"a\":" + nested(90000) + "}").error(), "recursion limit exceeded");
  EXPECT_FALSE(util::parse_json_quietly(nested(util::kMaxJsonDepth + 1)));
  EXPECT_FALSE(util::parse_json_quietly("{"));
  EXPECT_EQ(util::parse_json_quietly(R"({"a":[1]})"), util::Json::parse(R"({"a":[1]})"));
  const util::Result<util::Json> bad = util::parse_json("{\"a\":}");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.kind(), util::ErrorKind::BadInput);
  try {
    (void)util::Json::parse("{\"a\":}");
  } catch (const util::Json::exception& e) {
    EXPECT_EQ(bad.error(), e.what());
  }
}

// An object's members keep the order they came in, however many, and every way to reach,
// add, copy or take out a member keeps finding the right one once an index finds them.
TEST(JsonObject, ManyMembersKeepTheirOrderAndAreFoundAfterEveryChange) {
  util::Json object = util::Json::object();
  const int count = 1000;
  for (int i = count - 1; i >= 0; --i) object["k" + std::to_string(i)] = i;
  object["k500"] = "again";  // a key given again keeps its first place
  ASSERT_EQ(object.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(object.begin().key(), "k999");
  EXPECT_EQ(std::next(object.begin(), 499).key(), "k500");
  EXPECT_EQ(object["k500"], "again");
  EXPECT_EQ(object.at(std::string_view("k7")), 7);
  EXPECT_TRUE(object.contains("k0"));
  EXPECT_FALSE(object.contains("k1000"));
  EXPECT_THROW((void)object.at("k1000"), util::Json::out_of_range);

  util::Json copy = object;
  EXPECT_EQ(copy.erase("k999"), 1u);
  copy.erase(copy.find("k500"));
  EXPECT_EQ(copy.size(), static_cast<std::size_t>(count - 2));
  EXPECT_EQ(copy.begin().key(), "k998");
  EXPECT_FALSE(copy.contains("k500"));
  EXPECT_EQ(copy["k0"], 0);  // after the shift, positions are those of now
  EXPECT_EQ(copy.find("k1")->get<int>(), 1);
  EXPECT_EQ(object["k999"], 999);  // the copy's changes are its own
  copy.erase(copy.begin(), std::next(copy.begin(), static_cast<long>(copy.size()) - 3));
  EXPECT_EQ(copy, util::Json::parse(R"({"k2":2,"k1":1,"k0":0})"));
  copy["k3"] = 3;
  EXPECT_EQ(copy.dump(), R"({"k2":2,"k1":1,"k0":0,"k3":3})");
  EXPECT_NE(copy, util::Json::parse(R"({"k1":1,"k2":2,"k0":0,"k3":3})"));  // order counts, as it did

  util::Json moved = std::move(copy);
  EXPECT_EQ(moved.at("k3"), 3);
  moved.clear();
  EXPECT_FALSE(moved.contains("k3"));
}

// A key as its reader compares it, counting each comparison.
struct CountedKey {
  std::string text;
  static inline std::uint64_t comparisons = 0;
  friend bool operator==(const CountedKey& a, const CountedKey& b) { return ++comparisons, a.text == b.text; }
  friend bool operator<(const CountedKey& a, const CountedKey& b) { return ++comparisons, a.text < b.text; }
};

// Reading an object adds each key after looking it up: n keys cost n log n comparisons, not
// n² as a search of every earlier key would (160k keys of a 1.8 MB document took half a minute).
TEST(JsonObject, ReadingManyKeysCostsAboutNLogNComparisons) {
  util::IndexedMap<CountedKey, int> object;
  const int count = 20000;
  CountedKey::comparisons = 0;
  for (int i = 0; i < count; ++i) object[CountedKey{"k" + std::to_string(i * 7919 % count)}] = i;
  for (int i = 0; i < count; ++i) ASSERT_EQ(object.count(CountedKey{"k" + std::to_string(i)}), 1u);
  ASSERT_EQ(object.size(), static_cast<std::size_t>(count));
  EXPECT_LT(CountedKey::comparisons, 4u * count * static_cast<std::uint64_t>(std::log2(count)));
}

}  // namespace
