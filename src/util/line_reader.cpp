/*
 * Bytes from a descriptor are split into lines for a LineSink. read_lines_until polls with a tick
 * timeout so stop is asked between polls, then reads up to 8 KiB and feeds it to a LineSplitter.
 * The splitter gathers a line in line_ until a newline. finish then drops one trailing carriage
 * return, cuts an overlong line at a character boundary, and delivers the line only when it is
 * valid UTF-8. Bytes after the last newline are delivered at end of input or on a read error.
 */
#include "util/line_reader.h"

#include <poll.h>

#include <cerrno>

#include "util/unicode.h"

namespace util {

namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;

bool continues(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The line cut to kMaxLineBytes, without the start of a character the cut would split.
std::string_view cut_line(std::string_view line) {
  if (line.size() <= kMaxLineBytes) return line;
  std::size_t end = kMaxLineBytes;  // line[end] is the first byte dropped
  while (end > 0 && kMaxLineBytes - end < 3 && continues(static_cast<unsigned char>(line[end]))) --end;
  return line.substr(0, end);
}

}  // namespace

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t feed = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, feed);
    // One byte past the limit is kept: it tells a cut line from one that fits exactly.
    if (line_.size() <= kMaxLineBytes) line_.append(piece.substr(0, kMaxLineBytes + 1 - line_.size()));
    if (feed == std::string_view::npos) return;
    finish();
    bytes.remove_prefix(feed + 1);
  }
}

void LineSplitter::end() {
  if (!line_.empty()) finish();
}

void LineSplitter::finish() {
  std::string_view line = line_;
  // The carriage return is removed only from a line that was not cut, since a cut line's last kept
  // byte is not its real end.
  if (line.size() <= kMaxLineBytes && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = cut_line(line);
  // An invalid line is dropped whole rather than mended.
  if (is_valid_utf8(line)) deliver_(line);
  line_.clear();
}

ReadEnd read_lines_until(const UniqueFd& fd, const LineSink& deliver, const std::function<bool()>& stop,
                         std::chrono::milliseconds tick) {
  if (!fd) return ReadEnd::Failed;
  LineSplitter splitter(deliver);
  char buffer[kReadBuffer];
  for (;;) {
    if (stop && stop()) return ReadEnd::Stopped;
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(tick.count()));
    // A signal during poll or read restarts the loop, so stop is asked again first.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ReadEnd::Failed;
    if (ready == 0) continue;
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      splitter.end();
      return ReadEnd::Failed;
    }
    if (n == 0) {
      splitter.end();
      return ReadEnd::Eof;
    }
    splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

}  // namespace util
