// What the fuzz targets share: the input as text, and checks whose failure is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken expectation aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: expectation failed: %s\n", file, line, what);
  std::abort();
}

// `path` relative to `base`, judged on the text alone; empty when they share no root.
inline std::filesystem::path relative_text(const std::filesystem::path& base, const std::filesystem::path& path) {
  return path.lexically_normal().lexically_relative(base.lexically_normal());
}

// True when `path` names `base` itself or something below it.
inline bool is_within(const std::filesystem::path& base, const std::filesystem::path& path) {
  const auto rel = relative_text(base, path);
  return !rel.empty() && *rel.begin() != "..";
}

// True when `path` names something strictly below `base`.
inline bool is_below(const std::filesystem::path& base, const std::filesystem::path& path) {
  const auto rel = relative_text(base, path);
  return is_within(base, path) && rel != "." && rel != "./";
}

}  // namespace fuzz

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzz::fail(#cond, __FILE__, __LINE__))
