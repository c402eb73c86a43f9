// The names kept out of the server folder's listing and archives: hidden entries, logs,
// backups, lock files, crash reports, keys and secrets.
#pragma once

#include <string_view>

namespace server_workspace {

// After folding ASCII letters to lower case: a leading ".", one of "logs", "backups",
// "session.lock", "crash-reports", "db-config.json", or an ending ".log", ".key", ".pem",
// ".partial". The empty name is not excluded.
bool is_excluded_name(std::string_view name);

}  // namespace server_workspace
