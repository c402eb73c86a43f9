// `ping_server`: the server-list ping of one of our servers, run inside its own runtime task;
// one ping per address at a time, ended by the application's close.
#pragma once

#include <functional>
#include <string_view>

#include "lib/router.h"
#include "lib/server_gate.h"
#include "remote/server_ping.h"

namespace lib {

inline constexpr const char* kNotOurServer = "Это не наш сервер";

// The ping's result as JSON, or kNotOurServer (before any traffic) when the gate refuses
// the address, else what `ping` answers for it. Every later failure is the offline result.
CommandResult ping_server_with(std::string_view address, const ServerGate& gate,
                               const std::function<remote::PingResult(std::string_view)>& ping);
CommandResult ping_server(App& app, const Args& args);

}  // namespace lib
