// Fuzz target: bytes as "horizon-prepare" could write them to its standard output, split
// into lines and read by the progress protocol. Checks what the run relies on: lines are
// bounded and UTF-8, the fraction stays within 0..1, and only a fraction line goes unlogged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "horizon/prepare_protocol.h"
#include "util/line_reader.h"
#include "util/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  horizon::PrepareProgress progress;
  util::LineSplitter splitter([&](std::string_view line) {
    if (line.size() > util::kMaxLineBytes || !util::is_valid_utf8(line)) std::abort();
    const auto logged = horizon::apply_prepare_line(progress, line);
    if (logged && !logged->starts_with("[prepare] ")) std::abort();
    if (!(progress.fraction >= 0 && progress.fraction <= 1)) std::abort();
  });
  splitter.feed(std::string_view(reinterpret_cast<const char*>(data), size));
  splitter.end();
  return 0;
}
