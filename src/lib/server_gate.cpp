/*
 * Accepts an address when it is exactly the running local server's loopback address in an admin
 * build, and otherwise asks the current brand; server_gate wires both lookups to the App.
 */
#include "lib/server_gate.h"

#include <string>

#include "lib/app.h"

namespace lib {

bool ServerGate::accepts(std::string_view address) const {
  if (admin && local_server_port) {
    if (auto port = local_server_port()) {
      const std::string p = std::to_string(*port);
      if (address == "127.0.0.1:" + p || address == "localhost:" + p) return true;
    }
  }
  return current_brand && brand::is_brand_server(current_brand(), address);
}

std::optional<std::uint16_t> local_server_port(App& app) { return app.state.server->running_port(); }

ServerGate server_gate(App& app) {
  Env& env = app.env();
  return ServerGate{env.builtin().admin, [&app] { return local_server_port(app); },
                    [&env] { return env.catalogue().fetch_current(); }};
}

}  // namespace lib
