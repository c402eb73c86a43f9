/*
 * Builds the text of a properties file from the server settings and writes it. managed_entries
 * turns the config into key and escaped-value pairs. merge_properties splits the existing text
 * into physical lines and then logical lines, rewrites each logical line whose key is managed,
 * copies every other line, and appends the managed keys it never met. write_server_properties
 * reads the current file and hands the merge to write_atomic. eula_text is fixed text that does
 * not depend on the config.
 */
#include "server/properties.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "util/atomic_write.h"
#include "util/unicode.h"
#include "util/unique_fd.h"

namespace server {

namespace {

using Entry = std::pair<std::string_view, std::string>;

// Keys are listed in the order they are appended when the file lacks them. Text values go through
// escape_property_value, while numbers and flags are already plain ASCII. The last three keys are
// "false" whatever the config holds.
std::vector<Entry> managed_entries(const ServerConfig& c) {
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  return {{"server-port", std::to_string(c.port)},
          {"motd", escape_property_value(c.motd)},
          {"max-players", std::to_string(c.max_players)},
          {"gamemode", escape_property_value(c.game_mode)},
          {"difficulty", escape_property_value(c.difficulty)},
          {"level-seed", escape_property_value(c.seed)},
          {"view-distance", std::to_string(c.view_distance)},
          {"pvp", flag(c.pvp)},
          {"allow-flight", flag(c.allow_flight)},
          {"online-mode", "false"},
          {"white-list", "false"},
          {"enforce-secure-profile", "false"}};
}

void append_u(std::string& out, unsigned unit) {
  char buf[16];  // room for any unsigned value, so the format never truncates
  std::snprintf(buf, sizeof buf, "\\u%04X", unit);
  out += buf;
}

// Decodes one scalar value of valid UTF-8 at `i`, moving past it.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The length comes from the lead byte. For the bytes C3 A9: len is 2, cp starts as 0x03, and the
  // loop gives (0x03 << 6) | 0x29 = 0xE9.
  int len = b0 < 0x80 ? 1 : b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : 2;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  // The bound on s.size() keeps a sequence cut off at the end from reading past the view, but i
  // still moves by the full length.
  for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += static_cast<std::size_t>(len);
  return cp;
}

// Newline is absent because physical_lines has already split on it.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r'; }

std::string_view trim_key(std::string_view key) {
  // A valid UTF-8 key goes to util::trim; any other key loses only ASCII whitespace, byte by byte.
  if (util::is_valid_utf8(key)) return util::trim(key);
  while (!key.empty() && ascii_space(key.front())) key.remove_prefix(1);
  while (!key.empty() && ascii_space(key.back())) key.remove_suffix(1);
  return key;
}

// A blank or all-space line is not a comment. It goes through the key lookup with an empty key,
// matches nothing, and is copied.
bool is_comment(std::string_view line) {
  for (char c : line) {
    if (ascii_space(c)) continue;
    return c == '#';
  }
  return false;
}

// A physical line continues on the next when it ends in an odd number of backslashes.
bool continues(std::string_view line) {
  // Counts the trailing backslashes. "a\\" (two) is an escaped backslash and does not continue,
  // while "a\\\" (three) does.
  std::size_t n = 0;
  while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

std::vector<std::string_view> physical_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // A CR is dropped only before an LF, so a last line without an LF keeps its CR. Text ending in
    // an LF yields no empty final line, because the loop stops once the text is empty.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

}  // namespace

std::string escape_property_value(std::string_view text) {
  std::string out;
  // Escapes only lengthen the output, so the input size is a lower bound.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = next_scalar(text, i);
    if (cp == '\\') out += "\\\\";
    else if (cp == '!' || cp == '#' || cp == ':' || cp == '=') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp >= 0x20 && cp <= 0x7e) out += static_cast<char>(cp);
    else if (cp <= 0xffff) append_u(out, static_cast<unsigned>(cp));
    else {
      // Above the BMP the value becomes a surrogate pair. For U+1F600: v = 0xF600, the high unit
      // is 0xD800 + 0x3D = 0xD83D, and the low unit is 0xDC00 + 0x200 = 0xDE00.
      const char32_t v = cp - 0x10000;
      append_u(out, static_cast<unsigned>(0xd800 + (v >> 10)));
      append_u(out, static_cast<unsigned>(0xdc00 + (v & 0x3ff)));
    }
  }
  return out;
}

std::string merge_properties(std::string_view existing, const ServerConfig& config) {
  const std::vector<Entry> entries = managed_entries(config);
  // Marks which managed keys were emitted in place, so that only the rest are appended at the end.
  std::vector<bool> written(entries.size(), false);
  const std::vector<std::string_view> lines = physical_lines(existing);
  std::string out;
  out.reserve(existing.size() + 512);
  for (std::size_t i = 0; i < lines.size();) {
    // A logical line: the line and every continuation after it (comments never continue).
    std::size_t end = i + 1;
    // This is tested first, so a comment ending in a backslash never pulls the next line in with
    // it.
    const bool comment = is_comment(lines[i]);
    if (!comment)
      while (end < lines.size() && continues(lines[end - 1])) ++end;
    const std::string_view first = lines[i];
    std::optional<std::size_t> managed;
    if (!comment) {
      // With neither "=" nor ":", sep is npos and the whole line is the key. A line such as "pvp
      // true" therefore matches nothing and is copied.
      const std::size_t sep = first.find_first_of("=:");
      const std::string_view key = trim_key(first.substr(0, sep));
      for (std::size_t k = 0; k < entries.size(); ++k)
        if (key == entries[k].first) managed = k;
    }
    if (managed) {
      // The replacement drops the continuation lines and normalises the separator to "=".
      out.append(entries[*managed].first).append("=").append(entries[*managed].second).append("\n");
      written[*managed] = true;
    } else {
      // Copied lines get their LF back, but without any CR that stood before it.
      for (std::size_t k = i; k < end; ++k) out.append(lines[k]).append("\n");
    }
    i = end;
  }
  for (std::size_t k = 0; k < entries.size(); ++k)
    if (!written[k]) out.append(entries[k].first).append("=").append(entries[k].second).append("\n");
  return out;
}

util::Status write_server_properties(const std::filesystem::path& server_dir, const ServerConfig& config) {
  const std::filesystem::path path = server_dir / "server.properties";
  auto failed = [&](int err) {
    return util::Status(util::error(util::ErrorKind::Io, util::file_error(path, std::error_code(err, std::generic_category()))));
  };
  std::string existing;
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A missing file leaves existing empty, so the result is just the managed entries in order.
  if (!fd && errno != ENOENT) return failed(errno);
  if (fd) {
    char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      // A read interrupted by a signal is retried instead of being reported.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(errno);
      if (n == 0) break;
      existing.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return util::write_atomic(path, merge_properties(existing, config));
}

std::string eula_text() {
  return "#By changing the setting below to TRUE you are indicating your agreement to our EULA "
         "(https://aka.ms/MinecraftEULA).\neula=true\n";
}

}  // namespace server
