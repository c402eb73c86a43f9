// The protocol of "horizon-prepare" on its standard output: one JSON value a line, with
// `fraction` (number), `message` (text) or `error` (text); and the failure text of a run
// that did not exit with 0. Pure functions; the run itself is in horizon/prepare.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.h"

namespace horizon {

// What starts every log line the launcher writes from the preparation program.
inline constexpr std::string_view kLogPrefix = "[prepare] ";

// What the progress lines have said so far.
struct PrepareProgress {
  std::string message = "Запуск…";
  double fraction = 0;     // 0..1, kept until the next fraction line
  std::string last_error;  // empty: none
};

// One line of the protocol, by the first rule that applies: an object whose `fraction` is a
// number sets the fraction (clamped to 0..1) and nothing else; else one whose `message` is
// a string sets the message; else one whose `error` is a string replaces the last error;
// anything else is text. Answers the log line: none for a fraction, "[prepare] " + message,
// "[prepare] ошибка: " + error, or "[prepare] " + the raw line.
std::optional<std::string> apply_prepare_line(PrepareProgress& progress, std::string_view line);

// The detail after "Подготовка не удалась: " for a program that did not exit with 0: the last
// error, else the last standard-error line, else "код " + the exit code (-1 after a signal),
// with every leading "error: " removed.
std::string prepare_failure_detail(const std::string& last_error, const std::vector<std::string>& stderr_lines,
                                   const util::ExitStatus& status);

}  // namespace horizon
