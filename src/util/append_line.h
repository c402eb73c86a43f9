// One line added to the end of a log file ("launcher.log") outside a task's reporter.
#pragma once

#include <filesystem>
#include <string_view>

namespace util {

// Appends `line` and a newline in one write (the file is made when missing); a failure is
// dropped, as a log line never stops the work it tells of. Any thread.
void append_line(const std::filesystem::path& file, std::string_view line);

}  // namespace util
