/*
 * Decides which entry names the listing and the export skip, and which top-level name would
 * collide with the export's own record.
 */
#include "server_workspace/names.h"

#include <algorithm>
#include <array>
#include <string>

namespace server_workspace {

bool is_excluded_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.starts_with(".")) return true;
  constexpr std::array<std::string_view, 5> kNames = {"logs", "backups", "session.lock", "crash-reports",
                                                      "db-config.json"};
  for (std::string_view n : kNames)
    if (lower == n) return true;
  constexpr std::array<std::string_view, 4> kEndings = {".log", ".key", ".pem", ".partial"};
  for (std::string_view e : kEndings)
    if (lower.ends_with(e)) return true;
  return false;
}

bool takes_record_name(std::string_view top_name) {
  std::string name(top_name);
  std::replace(name.begin(), name.end(), '\\', '/');
  const std::string_view record = kMigrationName;
  // The index is in range because a name that starts with the record but is not equal to it is
  // longer: "CUBREL-MIGRATION.json.bak" fails the "/" test, while "CUBREL-MIGRATION.json\a" passes
  // after the replace.
  return name == record || (name.starts_with(record) && name[record.size()] == '/');
}

}  // namespace server_workspace
