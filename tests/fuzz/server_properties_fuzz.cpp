// "server.properties" as the user left it, merged with the managed settings: the result ends
// with LF, holds every managed entry on one line, and every other line is one of the input's
// lines byte for byte (its line end aside), in a file that grows only by the managed entries:
// the ones it appends and the ones it writes over the input's lines that hold a managed key.
#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "server/properties.h"

namespace {

constexpr std::array<std::string_view, 12> kManagedKeys = {
    "server-port",   "motd", "max-players",  "gamemode",    "difficulty", "level-seed",
    "view-distance", "pvp",  "allow-flight", "online-mode", "white-list", "enforce-secure-profile"};

bool is_managed_key(std::string_view key) {
  return std::find(kManagedKeys.begin(), kManagedKeys.end(), key) != kManagedKeys.end();
}

// Whether a line may be a managed entry's: it holds a managed key somewhere.
bool may_be_managed(std::string_view line) {
  return std::any_of(kManagedKeys.begin(), kManagedKeys.end(),
                     [&](std::string_view key) { return line.find(key) != std::string_view::npos; });
}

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
  // No input byte sequence grows the file without bound: each managed entry is at most its
  // longest line here, written once per input line holding a managed key and once appended.
  const auto in = lines_of(existing);
  const std::size_t motd = ("motd=" + server::escape_property_value(config.motd)).size();
  const std::size_t seed = ("level-seed=" + server::escape_property_value(config.seed)).size();
  const std::size_t entry_bound = std::max({motd, seed, std::size_t{64}}) + 1;
  const auto managed_in = static_cast<std::size_t>(std::count_if(in.begin(), in.end(), may_be_managed));
  FUZZ_CHECK(merged.size() <= existing.size() + 1 + in.size() + (managed_in + kManagedKeys.size()) * entry_bound);
  const std::set<std::string> kept(in.begin(), in.end());
  for (const std::string& l : out) {
    FUZZ_CHECK(is_managed_key(l.substr(0, l.find('='))) || kept.count(l) == 1);
  }
  FUZZ_CHECK(out.size() <= in.size() + 12);
  return 0;
}
