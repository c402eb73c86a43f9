// Text lines read from a child's pipe: a line ends at "\n", which is dropped together with
// one "\r" right before it; a last line without "\n" counts; a line longer than
// kMaxLineBytes is cut there (before a character the cut would split) and the rest of it
// is dropped, so a line without end never holds more than that; a line that is not UTF-8
// is skipped and reading goes on.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "util/unique_fd.h"

namespace util {

inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

using LineSink = std::function<void(std::string_view line)>;

// Bytes in, whole lines out by the rules above.
class LineSplitter {
 public:
  explicit LineSplitter(LineSink deliver) : deliver_(std::move(deliver)) {}

  void feed(std::string_view bytes);
  // The end of the stream: delivers a last line without "\n".
  void end();

 private:
  void finish();

  LineSink deliver_;
  std::string line_;
};

enum class ReadEnd { Eof, Failed, Stopped };

// Reads `fd` through an 8 KiB buffer until its end, a read error or `stop` answers true.
// `stop` is asked before every read and at least every `tick` while the pipe is silent, so a
// writer that keeps the pipe open without writing does not hold the reader. A stopped read
// delivers no unfinished line.
ReadEnd read_lines_until(const UniqueFd& fd, const LineSink& deliver, const std::function<bool()>& stop,
                         std::chrono::milliseconds tick = std::chrono::milliseconds(100));

}  // namespace util
