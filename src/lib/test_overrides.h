// Overrides of outside addresses and pinned data, read only by test builds: where the
// environment is built and by the shell's test hooks; the modules below get them as settings.
// A release build compiles none of this: `test_override` is constant nothing there.
#pragma once

#include <optional>
#include <string>

#ifdef CUBREL_TESTING
#include <cstdlib>
#endif

namespace lib {

// The value of CUBREL_TEST_<name> in a test build, when set and not empty.
inline std::optional<std::string> test_override([[maybe_unused]] const char* name) {
#ifdef CUBREL_TESTING
  const std::string var = std::string("CUBREL_TEST_") + name;
  if (const char* value = std::getenv(var.c_str()); value && *value) return std::string(value);
#endif
  return std::nullopt;
}

}  // namespace lib
