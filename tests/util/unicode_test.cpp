/*
 * Checks Unicode lowercasing, including results longer than the input, trimming of non-ASCII
 * spaces, UTF-8 validation, and lossy repair of an invalid byte.
 */
#include "util/unicode.h"

#include <gtest/gtest.h>

TEST(Unicode, LowerCaseTrimAndRepair) {
  EXPECT_EQ(util::to_lower("PLAY.Cubrel.RU"), "play.cubrel.ru");
  EXPECT_EQ(util::to_lower("СЕРВЕР"), "сервер");
  EXPECT_EQ(util::to_lower("\xc4\xb0"), "i\xcc\x87");  // İ
  EXPECT_EQ(util::to_lower("ΟΔΟΣ"), "οδος");           // final sigma
  EXPECT_EQ(util::trim(" \t\xc2\xa0host\xe3\x80\x80\n"), "host");
  EXPECT_TRUE(util::is_valid_utf8("привет"));
  EXPECT_FALSE(util::is_valid_utf8("\xff"));
  EXPECT_EQ(util::utf8_lossy("a\xffz"), "a\xef\xbf\xbdz");
}
