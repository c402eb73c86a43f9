// `ping_server`: the server-list ping of one of our servers, run inside its own runtime task.
#pragma once

#include <string_view>

#include "lib/router.h"
#include "lib/server_gate.h"
#include "remote/server_ping.h"

namespace lib {

inline constexpr const char* kNotOurServer = "Это не наш сервер";

// The ping's result as JSON, or kNotOurServer (before any traffic) when the gate refuses
// the address. Every later failure is the offline result.
CommandResult ping_server_with(std::string_view address, const ServerGate& gate,
                               remote::PingTimeouts timeouts = {});
CommandResult ping_server(App& app, const Args& args);

}  // namespace lib
