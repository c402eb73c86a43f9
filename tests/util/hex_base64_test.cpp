/*
 * Checks lower-case hex and Base64 encoding against fixed cases, empty input included.
 */
#include <gtest/gtest.h>

#include "util/encoding.h"

TEST(Encoding, HexAndBase64Cases) {
  // The explicit length 2 keeps the leading zero byte, where a plain C string would end.
  EXPECT_EQ(util::hex_lower(std::string("\x00\xff", 2)), "00ff");
  EXPECT_EQ(util::hex_lower(std::string()), "");
  struct Case {
    const char* in;
    const char* out;
  };
  // One, two and three trailing bytes give two, one and no "=" pads.
  for (auto c : {Case{"", ""}, Case{"a", "YQ=="}, Case{"ab", "YWI="}, Case{"abc", "YWJj"},
                 Case{"abcd", "YWJjZA=="}, Case{"\xff\xfe\xfd", "//79"}}) {
    EXPECT_EQ(util::base64_encode(std::string_view(c.in)), c.out) << c.in;
  }
}
