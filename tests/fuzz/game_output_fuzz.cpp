// The game's output read line by line from a file descriptor (a memory file here): the
// lines are exactly the input's lines, with their carriage return removed, cut to the limit
// at a character boundary, and only those that are UTF-8; a crash report a line names is the
// trimmed end of that line.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "game/game_watch.h"
#include "util/unicode.h"

namespace {

constexpr std::size_t kMax = game::kMaxLineBytes;

bool continues(std::string_view s, std::size_t i) { return (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80; }

// The line the reader should deliver for one input line (without its line feed), if any.
std::optional<std::string> expected_line(std::string_view piece) {
  std::string_view line = piece;
  if (line.size() <= kMax && line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > kMax) {
    std::size_t end = kMax;
    while (end > kMax - 3 && continues(line, end)) --end;
    line = line.substr(0, end);
  }
  if (!util::is_valid_utf8(line)) return std::nullopt;
  return std::string(line);
}

std::vector<std::string> expected_lines(std::string_view input) {
  std::vector<std::string> out;
  while (!input.empty()) {
    const std::size_t feed = input.find('\n');
    if (auto line = expected_line(input.substr(0, feed))) out.push_back(std::move(*line));
    if (feed == std::string_view::npos) break;
    input.remove_prefix(feed + 1);
  }
  return out;
}

util::UniqueFd memory_file(std::string_view bytes) {
  util::UniqueFd fd(::memfd_create("game-output", 0));
  FUZZ_CHECK(fd.valid());
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  FUZZ_CHECK(::lseek(fd.get(), 0, SEEK_SET) == 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  std::vector<std::string> lines;
  game::read_lines(memory_file(input), [&](std::string_view line) {
    FUZZ_CHECK(line.size() <= kMax && line.find('\n') == std::string_view::npos);
    // A named report is the trimmed end of its line.
    if (auto path = game::crash_report_in(line))
      FUZZ_CHECK(!path->empty() && util::trim(*path) == *path && util::trim(line).ends_with(*path));
    lines.emplace_back(line);
  });
  FUZZ_CHECK(lines == expected_lines(input));
  return 0;
}
