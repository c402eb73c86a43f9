// One line added to the end of the launcher's own log ("launcher.log"), which holds at most
// about twice kMaxLogBytes however long the launcher runs: once the file has kMaxLogBytes, it
// moves to "launcher.log.1" (the older one goes) and a new one begins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace util {

inline constexpr std::uint64_t kMaxLogBytes = 4u << 20;

// Appends `line` and a newline in one write (the file is made when missing). The file is
// written only as a regular file of one link, never through a symbolic link: whatever else
// is at the name (a link, a pipe, a hard link to another file) moves aside to "<name>.1" as
// a full file does, and a new file takes its place. A failure is dropped, as a log line
// never stops the work it tells of. Any thread; lines of the whole process reach the file
// whole, one after another.
void append_line(const std::filesystem::path& file, std::string_view line);

}  // namespace util
