#include "util/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

Lines split(const std::vector<std::string>& chunks) {
  Lines lines;
  util::LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  for (const std::string& chunk : chunks) splitter.feed(chunk);
  splitter.end();
  return lines;
}

TEST(LineReader, SplitsBoundsAndSkipsBadLines) {
  EXPECT_EQ(split({"a\r\nb\n\nlast"}), (Lines{"a", "b", "", "last"}));
  EXPECT_EQ(split({"one cr\r\r\n", "x\r"}), (Lines{"one cr\r", "x"}));
  EXPECT_EQ(split({"ok\n\xff\xfe broken\nстр", "ока\n"}), (Lines{"ok", "строка"}));
  EXPECT_EQ(split({}), Lines{});

  // Fed in small pieces, a line without end is held to the limit and cut before the
  // character the cut would split; the line after it is whole.
  std::vector<std::string> chunks{std::string(util::kMaxLineBytes - 1, 'x') + "ж"};
  for (int i = 0; i < 64; ++i) chunks.push_back(std::string(8192, 'y'));
  chunks.push_back("\nnext\n");
  EXPECT_EQ(split(chunks), (Lines{std::string(util::kMaxLineBytes - 1, 'x'), "next"}));
  EXPECT_EQ(split({std::string(util::kMaxLineBytes, 'z') + "\r\n"}), Lines{std::string(util::kMaxLineBytes, 'z')});
}

TEST(LineReader, StopEndsAReadOnASilentPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  util::UniqueFd read_end(fds[0]), write_end(fds[1]);
  ASSERT_EQ(::write(write_end.get(), "one\ntwo", 7), 7);
  std::atomic<bool> stop{false};
  Lines lines;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const auto end = util::read_lines_until(
      read_end, [&](std::string_view line) { lines.emplace_back(line); }, [&] { return stop.load(); },
      std::chrono::milliseconds(20));
  stopper.join();
  EXPECT_EQ(end, util::ReadEnd::Stopped);
  EXPECT_EQ(lines, Lines{"one"});  // the unfinished line is not delivered

  ASSERT_EQ(::write(write_end.get(), "three", 5), 5);
  write_end.reset();
  EXPECT_EQ(util::read_lines_until(read_end, [&](std::string_view line) { lines.emplace_back(line); }, nullptr),
            util::ReadEnd::Eof);
  EXPECT_EQ(lines, (Lines{"one", "three"}));  // a last line without "\n" at the end of the stream
}

}  // namespace
