// libFuzzer target for the text checks that guard paths and crash reports: the link-target
// check of the Java runtime, the component split and plain-name rule, and the crash-report
// phrase of a game output line. The input is a link path and a target separated by the
// first NUL byte; the whole input is also read as one output line.
//
// Built by hand against a test build's core library (one command):
//   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -Isrc tests/fuzz/path_checks_fuzz.cpp
//     build-test/src/libcubrel_core.a -lcurl -lcrypto -lzip -lbrotlidec -lbrotlienc
//     $(pkg-config --libs libsecret-1) -o path_checks_fuzz
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "game/game_watch.h"
#include "java/runtime.h"
#include "util/safe_path.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A link accepted inside a runtime folder "root" must resolve, lexically, below "root".
void check_link(std::string_view link, std::string_view target) {
  if (!util::is_safe_relative_path(link) || !java::is_safe_link_target(link, target)) return;
  const std::filesystem::path resolved =
      ((std::filesystem::path("root") / std::string(link)).parent_path() / std::string(target)).lexically_normal();
  require(!resolved.empty() && *resolved.begin() == "root");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view link = input.substr(0, cut);
  const std::string_view target = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  check_link(link, target);

  for (std::string_view part : util::path_components(link)) require(!part.empty() && part != "." && part.find('/') == part.npos);
  if (util::is_plain_name(link)) require(util::path_components(link).size() == 1);

  if (auto path = game::crash_report_in(input)) {
    require(!path->empty() && !is_space(path->front()) && !is_space(path->back()));
    require(input.size() >= path->size() && input.find(*path) != std::string_view::npos);
  }
  return 0;
}
