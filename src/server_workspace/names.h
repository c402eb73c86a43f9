// The names kept out of the server folder's listing and archives: hidden entries, logs,
// backups, lock files, crash reports, keys and secrets; and the name at the top of an
// archive that its own migration record takes.
#pragma once

#include <string_view>

namespace server_workspace {

// After folding ASCII letters to lower case: a leading ".", one of "logs", "backups",
// "session.lock", "crash-reports", "db-config.json", or an ending ".log", ".key", ".pem",
// ".partial". The empty name is not excluded.
bool is_excluded_name(std::string_view name);

// The migration record's entry name, at the top of every export.
inline constexpr const char* kMigrationName = "CUBREL-MIGRATION.json";

// Whether a name at the top of the server folder would land on the record in an archive
// ("\" becoming "/"): the record itself or a path below it. An earlier export unpacked into
// the folder leaves its record there; the new archive's record replaces it.
bool takes_record_name(std::string_view top_name);

}  // namespace server_workspace
