#include "progress/line_feed.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/recording_shell.h"

namespace {

std::string note(std::uint64_t count) { return "skipped " + std::to_string(count); }

progress::FeedFormat format(progress::Overflow drop) {
  return {"line", {{"from", "test"}}, note, drop};
}

// What reached the page: line texts, a note as its text and the count it carries, and states
// as "<event> <payload>".
std::vector<std::string> seen(const testkit::RecordingShell& shell) {
  std::vector<std::string> out;
  for (const auto& e : shell.events()) {
    if (e.name != "line" || e.payload["from"] != "test") {
      out.push_back(e.name + " " + e.payload.dump());
      continue;
    }
    std::string text = e.payload["line"];
    if (e.payload.contains("dropped")) text += " = " + e.payload["dropped"].dump();
    out.push_back(std::move(text));
  }
  return out;
}

// A note as seen: its text and the count it carries.
std::string gap(std::uint64_t count) { return note(count) + " = " + std::to_string(count); }

using Texts = std::vector<std::string>;

}  // namespace

// The oldest undelivered lines give way to new ones, one note per gap in their place, which
// carries its count; states stay in order, and of two states that only dropped lines separate
// the newer one is kept.
TEST(LineFeed, DropsTheOldestUndeliveredLines) {
  progress::LineFeed feed(format(progress::Overflow::Oldest), {3, 1 << 20});
  for (int i = 0; i < 5; ++i) feed.line("a" + std::to_string(i));
  feed.state("state", 1);
  feed.line("b0");
  feed.state("state", 2);
  feed.state("other", 3);
  for (int i = 1; i < 4; ++i) feed.line("b" + std::to_string(i));
  feed.close();
  EXPECT_EQ(feed.dropped(), 6u);
  testkit::RecordingShell shell;
  feed.run(shell, {});
  // The first state lay between a4 and b0: with both gone, the second one says it all.
  EXPECT_EQ(seen(shell), (Texts{gap(6), "state 2", "other 3", "b1", "b2", "b3"}));
  // A note waits for no call of its own: it goes ahead of the lines after it, and a wait
  // between them would let a flood's backlog overflow into the next gap.
  EXPECT_EQ(shell.batches(), 3u);

  // The byte bound holds as well; a line that could never fit goes by itself.
  progress::LineFeed small(format(progress::Overflow::Oldest), {100, 10});
  small.line("12345678");
  small.line("abcdefgh");
  small.line("far too long for the bound");
  small.close();
  testkit::RecordingShell small_shell;
  small.run(small_shell, {});
  EXPECT_EQ(seen(small_shell), (Texts{gap(1), "abcdefgh", gap(1)}));
}

// Many lines go in one call, within the batch's bounds; a state goes alone, after the lines
// before it.
TEST(LineFeed, SendsLinesInBatches) {
  progress::LineFeed feed(format(progress::Overflow::Oldest), {10000, 1 << 20, 2000, 1 << 20});
  for (int i = 0; i < 4500; ++i) feed.line("line");
  feed.state("state", 0);
  feed.line("after");
  feed.close();
  testkit::RecordingShell shell;
  feed.run(shell, {});
  EXPECT_EQ(shell.batches(), 5u);  // 2000, 2000, 500, the state, the last line
  EXPECT_EQ(shell.events().size(), 4502u);

  progress::LineFeed by_bytes(format(progress::Overflow::Oldest), {10000, 1 << 20, 2000, 1000});
  for (int i = 0; i < 30; ++i) by_bytes.line(std::string(100, 'x'));
  by_bytes.close();
  testkit::RecordingShell bytes_shell;
  by_bytes.run(bytes_shell, {});
  EXPECT_EQ(bytes_shell.batches(), 3u);  // ten lines of 100 bytes each
}

// A page that takes nothing holds the emitter, never the lines' writer: the feed keeps its
// bound, and once the page takes again it gets the call it held, then the newest lines with
// the gap counted, then the end.
TEST(LineFeed, APageThatFallsBehindNeverHoldsTheWriter) {
  auto feed = std::make_shared<progress::LineFeed>(format(progress::Overflow::Oldest), progress::FeedLimits{100, 1 << 20, 10, 1 << 20});
  testkit::RecordingShell shell;
  shell.hold_batches(true);
  std::jthread emitter([&](std::stop_token stop) { feed->run(shell, stop); });
  constexpr int kLines = 100000;
  for (int i = 0; i < kLines; ++i) feed->line(std::to_string(i));
  feed->close();
  shell.hold_batches(false);
  ASSERT_TRUE(feed->wait_sent());

  const auto events = shell.events();
  std::uint64_t notes = 0, counted = 0;
  std::vector<int> lines;
  for (const auto& e : events) {
    const std::string text = e.payload["line"];
    if (e.payload.contains("dropped")) {
      ++notes;
      counted += e.payload["dropped"].get<std::uint64_t>();
      EXPECT_EQ(text, note(e.payload["dropped"]));
    } else {
      lines.push_back(std::stoi(text));
    }
  }
  EXPECT_EQ(counted, feed->dropped());
  EXPECT_EQ(lines.size() + counted, static_cast<std::size_t>(kLines));
  EXPECT_LE(lines.size(), 110u);  // the bound and the one call in flight
  EXPECT_GE(notes, 1u);
  EXPECT_EQ(lines.back(), kLines - 1);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
}

// The emitter's stop ends the wait for it, with lines still queued.
TEST(LineFeed, AStoppedEmitterEndsTheWaitForIt) {
  progress::LineFeed feed(format(progress::Overflow::Oldest));
  testkit::RecordingShell shell;
  shell.hold_batches(true);
  feed.line("held");
  feed.line("queued");
  std::jthread emitter([&](std::stop_token stop) { feed.run(shell, stop); });
  emitter.request_stop();
  shell.hold_batches(false);
  EXPECT_TRUE(feed.wait_sent());
}
