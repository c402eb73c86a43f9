// The process locale set for a scope, as GTK sets it from the environment at start-up, and
// put back at its end. The test programs start in the environment's locale (test_main).
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace testkit {

// A locale whose numbers have a decimal comma and whose system error texts are Russian:
// the test command's set-up generates it.
inline constexpr const char* kRussianLocale = "ru_RU.UTF-8";

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
    set_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // False when the system lacks the locale.
  bool set() const { return set_; }

 private:
  std::string old_;
  bool set_ = false;
};

// Runs `check` in the C locale, then in the Russian one; a locale the system lacks fails the test.
template <class Fn>
void in_each_locale(Fn check) {
  for (const char* name : {"C", kRussianLocale}) {
    ScopedLocale locale(name);
    ASSERT_TRUE(locale.set()) << name << " is not generated: scripts/setup.sh generates it";
    SCOPED_TRACE(name);
    check();
  }
}

}  // namespace testkit
