// The page's commands for the local server of an administrator build: status, settings,
// start, stop, console commands, the server folder's listing and its archives. Every one
// passes the administrator gate first. The server's threads run on the task runner, so they
// are stopped and joined before the application goes.
#pragma once

#include <cstdint>
#include <optional>

#include "lib/router.h"
#include "server/watch.h"
#include "util/result.h"

namespace lib {

inline constexpr const char* kServerPanelOff = "Панель сервера выключена в этой сборке";

// Succeeds in an administrator build (the built-in catalogue's `admin`).
util::Status ensure_server_panel(App& app);

// The runtime, the shell, the data directory and the task runner, for the server's threads.
server::ServerHost server_host(App& app);

CommandResult server_status(App& app, const Args& args);
CommandResult server_config(App& app, const Args& args);
CommandResult server_save_config(App& app, const Args& args);
CommandResult server_start(App& app, const Args& args);
CommandResult server_stop(App& app, const Args& args);
CommandResult server_command(App& app, const Args& args);
CommandResult server_inventory(App& app, const Args& args);
CommandResult server_archives(App& app, const Args& args);
CommandResult server_archive(App& app, const Args& args);

}  // namespace lib
