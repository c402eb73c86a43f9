#include "util/json.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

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
  };
  for (const auto& [text, reason] : cases) {
    const util::Result<util::Json> read = util::parse_script_json(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.kind(), util::ErrorKind::BadInput);
    EXPECT_EQ(read.error(), reason) << text;
  }
}

}  // namespace
