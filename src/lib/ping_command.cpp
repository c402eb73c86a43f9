#include "lib/ping_command.h"

namespace lib {

CommandResult ping_server_with(std::string_view address, const ServerGate& gate, remote::PingTimeouts timeouts) {
  if (!gate.accepts(address)) return util::error(util::ErrorKind::Refused, kNotOurServer);
  return remote::to_json(remote::ping(address, timeouts));
}

CommandResult ping_server(App& app, const Args& args) {
  return ping_server_with(args.text("address"), server_gate(app));
}

}  // namespace lib
