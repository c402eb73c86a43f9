// "server.properties" as the user left it, merged with the managed settings: the result ends
// with LF, holds every managed entry on one line, and every other line is one of the input's
// lines byte for byte (its line end aside), in a file that grows only by the managed entries.
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "server/properties.h"

namespace {

std::vector<std::string> lines_of(std::string_view text, bool drop_cr = true) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (drop_cr && lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view existing = fuzz::text(data, size);
  server::ServerConfig config;
  config.motd = "Тест = \\ мир\n";
  config.seed = "\xF0\x9F\x8E\xAE";
  const std::string merged = server::merge_properties(existing, config);
  FUZZ_CHECK(!merged.empty() && merged.back() == '\n');
  FUZZ_CHECK(merged.find('\r') == std::string::npos || existing.find('\r') != std::string_view::npos);
  // Every managed entry is present with its value on one line.
  const std::set<std::string> managed_lines = {"motd=" + server::escape_property_value(config.motd),
                                               "level-seed=" + server::escape_property_value(config.seed),
                                               "online-mode=false", "white-list=false"};
  const auto out = lines_of(merged, false);  // the merge wrote LF alone
  for (const std::string& wanted : managed_lines) {
    bool found = false;
    for (const std::string& l : out) found = found || l == wanted;
    FUZZ_CHECK(found);
  }
  // No input byte sequence grows the file without bound: only the managed lines are added.
  FUZZ_CHECK(merged.size() <= existing.size() + 1 + lines_of(existing).size() + 400);
  const auto in = lines_of(existing);
  const std::set<std::string> kept(in.begin(), in.end());
  for (const std::string& l : out) {
    const std::string key = l.substr(0, l.find('='));
    const bool managed_key = key == "server-port" || key == "motd" || key == "max-players" || key == "gamemode" ||
                             key == "difficulty" || key == "level-seed" || key == "view-distance" || key == "pvp" ||
                             key == "allow-flight" || key == "online-mode" || key == "white-list" ||
                             key == "enforce-secure-profile";
    FUZZ_CHECK(managed_key || kept.count(l) == 1);
  }
  FUZZ_CHECK(out.size() <= in.size() + 12);
  return 0;
}
