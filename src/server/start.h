// Starting the local server from an installed Horizon build: under the start lock, with no
// server running and the licence accepted, on a free port, the settings are written into
// "server.properties" and "eula.txt" in the server folder and the build's horizon-client runs
// there in dedicated-server mode with its three streams piped; the run is recorded, the page
// hears "starting", and the readers and the waiter follow it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "server/watch.h"
#include "util/result.h"
#include "versions/installed.h"

namespace server {

// A TCP listener on 0.0.0.0:port (address reuse on, backlog 128), closed at once.
util::Status ensure_port_free(std::uint16_t port);

// horizon-client's arguments after the program: "--resources", the build's resources folder
// (<version dir>/.local/horizon-client/<Minecraft version>), "--dedicated", "--nogui".
std::vector<std::string> dedicated_server_args(const std::filesystem::path& version_dir,
                                               const std::string& minecraft_version);

// Steps from the start lock on; `build` is the installed, prepared build to run. Errors, in
// the order of the checks: the text of the newest StartBar up, "Сервер уже запущен", "Чтобы
// запустить сервер, примите EULA Minecraft", "Порт {} уже занят другой программой", the
// folder's "<path>: <text>", the texts of the file writes and of the research lock, "Не
// запустить сервер: {}", and "Лаунчер закрывается" when the threads that follow the server
// cannot start (it is killed then).
util::Status start_server(const ServerHost& host, const versions::Installed& build);

}  // namespace server
