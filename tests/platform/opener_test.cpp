// The desktop opener's real GIO path, on a scheme no application handles: it fails with a
// text that names the opener, and nothing is started.
#include "platform/opener.h"

#include <gtest/gtest.h>

TEST(Opener, ASchemeWithoutHandlerFailsWithTheOpenersText) {
  auto opened = platform::open_uri("cubrel-test-no-handler://nothing");
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().starts_with("Не удалось открыть cubrel-test-no-handler://nothing (GIO): ")) << opened.error();
}
