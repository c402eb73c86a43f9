#include "util/append_line.h"

#include <fcntl.h>

#include <string>

#include "util/unique_fd.h"
#include "util/write_all.h"

namespace util {

void append_line(const std::filesystem::path& file, std::string_view line) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return;
  std::string text(line);
  text += '\n';
  (void)write_all(fd.get(), text);
}

}  // namespace util
