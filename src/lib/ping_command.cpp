/*
 * Checks the address against the server gate before any traffic, then hands it to a ping function;
 * the live command wires that function to the environment's pinger with its timeouts and its
 * closing signal.
 */
#include "lib/ping_command.h"

namespace lib {

CommandResult ping_server_with(std::string_view address, const ServerGate& gate,
                               const std::function<remote::PingResult(std::string_view)>& ping) {
  if (!gate.accepts(address)) return util::error(util::ErrorKind::Refused, kNotOurServer);
  return remote::to_json(ping(address));
}

CommandResult ping_server(App& app, const Args& args) {
  Env& env = app.env();
  return ping_server_with(args.text("address"), server_gate(app), [&env](std::string_view address) {
    return env.pings().ping(address, env.ping_timeouts(), env.closing());
  });
}

}  // namespace lib
