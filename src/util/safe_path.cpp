/*
 * Validates relative paths and single names read from metadata before they are joined under a base
 * directory. is_safe_relative_path rejects bad characters and shapes, then uses path_components to
 * find any ".." among the real components; path_components drops empty and "." parts.
 */
#include "util/safe_path.h"

#include "util/encoding.h"

namespace util {

namespace {
// Needs non-empty text: is_safe_relative_path tests emptiness first, and front() on an empty view
// is undefined.
bool plain_components(std::string_view text) {
  if (text.front() == '/') return false;
  if (text.substr(0, text.find('/')) == ".") return false;  // "." or "./x"; later "." parts are no components
  for (std::string_view part : path_components(text)) {
    if (part == "..") return false;
  }
  return true;
}
}  // namespace

// Example: "a//b" and "a/./b" pass unchanged into the path; "a/../b", "/a" and "./a" fail.
Result<std::filesystem::path> is_safe_relative_path(std::string_view text) {
  const bool ok = !text.empty() && text.find('\\') == std::string_view::npos &&
                  text.find(':') == std::string_view::npos && plain_components(text);
  if (!ok) return error(ErrorKind::BadInput, "Небезопасный путь " + quoted(text) + " в манифесте");
  return std::filesystem::path(text);
}

std::vector<std::string_view> path_components(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool is_plain_name(std::string_view name) {
  // The three-character view keeps the NUL in the set; a plain literal would end at it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace util
