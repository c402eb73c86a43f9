/*
 * Checks that number text does not follow the process locale: fixed-point output keeps a point and
 * rounds as listed, integer parsing accepts only text that is wholly a number in range of the
 * target type, and JSON dumping and strict parsing keep the decimal point under a Russian locale.
 * The first two tests run their bodies through in_each_locale, and the last sets one locale itself
 * and checks that strerror still follows it.
 */
#include "util/number_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/scoped_locale.h"
#include "util/record_json.h"

using testkit::in_each_locale;

TEST(NumberText, FixedPointIsTheSameInEveryLocale) {
  in_each_locale([] {
    // The rounding cases follow the double's stored value: 0.05 is stored slightly above a half
    // step and rounds up to 0.1, while 0.25 is exact and goes to the even digit, 0.2.
    const struct {
      double value;
      int digits;
      const char* text;
    } cases[] = {{1.5, 1, "1.5"},     {2048.0, 1, "2048.0"}, {0.05, 1, "0.1"},  {0.25, 1, "0.2"},
                 {15.6489, 1, "15.6"}, {-0.3, 1, "-0.3"},     {3.0, 0, "3"},     {0.125, 3, "0.125"}};
    for (const auto& c : cases) EXPECT_EQ(util::fixed_point(c.value, c.digits), c.text) << c.value;
  });
}

TEST(NumberText, ParseIntegerTakesOnlyTheWholeText) {
  in_each_locale([] {
    EXPECT_EQ(util::parse_integer<int>("600000"), 600000);
    EXPECT_EQ(util::parse_integer<int>("-12"), -12);
    EXPECT_EQ(util::parse_integer<unsigned char>("ff", 16), 255);
    EXPECT_EQ(util::parse_integer<std::uint16_t>("65535"), 65535);
    // Refused: empty text, spaces on either side, a plus sign, a fraction, a comma, a hex prefix
    // without a base, grouping, and 65536, one past the uint16_t maximum.
    for (const char* bad : {"", " 1", "1 ", "+1", "1.0", "1,0", "0x1f", "1 000", "65536"})
      EXPECT_EQ(util::parse_integer<std::uint16_t>(bad), std::nullopt) << '"' << bad << '"';
    // A minus sign is refused for an unsigned type rather than wrapped.
    EXPECT_EQ(util::parse_integer<unsigned>("-1"), std::nullopt);
  });
}

// The JSON the native side reads and writes (progress fractions, the preparation's lines)
// keeps its decimal point too, and the system's own error texts stay as the system gives them.
TEST(NumberText, JsonNumbersAndSystemTextsUnderARussianLocale) {
  testkit::ScopedLocale locale(testkit::kRussianLocale);
  // A missing locale fails the test instead of passing it unchecked.
  ASSERT_TRUE(locale.set()) << testkit::kRussianLocale << " is not generated: scripts/setup.sh generates it";
  EXPECT_EQ(util::Json(0.5).dump(), "0.5");
  auto parsed = util::parse_strict(R"({"fraction": 0.25})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ((*parsed)["fraction"].get<double>(), 0.25);
  // strerror follows the set locale, so this checks that the locale really took effect.
  EXPECT_STREQ(std::strerror(ENOSPC), "На устройстве не осталось свободного места");
}
