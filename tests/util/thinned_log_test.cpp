#include "util/thinned_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hand_clock.h"

using namespace std::chrono_literals;

// A page fault that posts the same unreadable call in a loop writes one line a minute of each
// kind and the count of the rest, never one line per post.
TEST(ThinnedLog, RepeatsOfAKindWithinAMinuteBecomeOneCount) {
  testkit::HandClock clock;
  std::vector<std::string> written;
  {
    util::ThinnedLog log([&](const std::string& line) { written.push_back(line); }, clock.function());
    for (int i = 0; i < 1000; ++i) log.note("не прочитан", "не прочитан " + std::to_string(i));
    log.note("без ответа", "без ответа 0");  // another kind has a minute of its own
    clock.step(59s);
    log.note("не прочитан", "не прочитан 1000");
    EXPECT_EQ(written, (std::vector<std::string>{"не прочитан 0", "без ответа 0"}));
    clock.step(1s);
    log.note("не прочитан", "не прочитан 1001");  // a new minute: the count, then the line
    log.note("не прочитан", "не прочитан 1002");
    EXPECT_EQ(written, (std::vector<std::string>{"не прочитан 0", "без ответа 0", util::thinned_note("не прочитан", 1000),
                                                 "не прочитан 1001"}));
  }
  EXPECT_EQ(written.back(), util::thinned_note("не прочитан", 1));  // what was held goes out at the end
  EXPECT_EQ(written.size(), 5u);
}
