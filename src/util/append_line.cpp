#include "util/append_line.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "util/unique_fd.h"
#include "util/write_all.h"

namespace util {

namespace {

// One for the process: two writers that find the file full must not both move it aside.
std::mutex& append_lock() {
  static std::mutex lock;
  return lock;
}

enum class Found { Ours, Foreign, Unopened };

// The file at `file` open for appending `adding` bytes, or why not: `Foreign` when what is at
// the name is not ours to write (or is full), `Unopened` when nothing can be made there.
Found open_own(const std::filesystem::path& file, std::uint64_t adding, UniqueFd& fd) {
  // Never blocks on a pipe, never takes a terminal, never follows a link.
  fd.reset(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666));
  if (!fd) return errno == ELOOP || errno == ENXIO ? Found::Foreign : Found::Unopened;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Found::Unopened;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode) && st.st_nlink == 1 && (size == 0 || size + adding <= kMaxLogBytes)) return Found::Ours;
  fd.reset();
  return Found::Foreign;
}

}  // namespace

void append_line(const std::filesystem::path& file, std::string_view line) {
  std::string text(line);
  text += '\n';
  const std::lock_guard lock(append_lock());
  UniqueFd fd;
  Found found = open_own(file, text.size(), fd);
  if (found == Found::Foreign) {
    std::filesystem::path older = file;
    older += ".1";
    if (std::rename(file.c_str(), older.c_str()) != 0) return;
    found = open_own(file, text.size(), fd);
  }
  if (found == Found::Ours) (void)write_all(fd.get(), text);
}

}  // namespace util
