#include "util/safe_path.h"

#include "util/encoding.h"

namespace util {

namespace {
bool plain_components(std::string_view text) {
  if (text.front() == '/') return false;
  size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    if (part == "..") return false;
    if (part == "." && first) return false;  // "." or "./x"; later "." parts are no components
    if (!part.empty()) first = false;
    start = end + 1;
  }
  return true;
}
}  // namespace

Result<std::filesystem::path> is_safe_relative_path(std::string_view text) {
  const bool ok = !text.empty() && text.find('\\') == std::string_view::npos &&
                  text.find(':') == std::string_view::npos && plain_components(text);
  if (!ok) return error("Небезопасный путь " + quoted(text) + " в манифесте");
  return std::filesystem::path(text);
}

}  // namespace util
