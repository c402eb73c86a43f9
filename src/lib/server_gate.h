// Which game servers the launcher talks to, for quick play and the server-list ping: the
// current catalogue's servers (any address when it allows other servers) and, in an
// administrator build, the running local server at "127.0.0.1:{port}" or "localhost:{port}".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "brand/brand.h"

namespace lib {

class App;

struct ServerGate {
  bool admin = false;  // of the built-in catalogue
  // The port of the local server while it runs; nothing otherwise. May be unset.
  std::function<std::optional<std::uint16_t>()> local_server_port;
  // The current catalogue; asked only when the address is not the local server's.
  std::function<brand::Brand()> current_brand;

  bool accepts(std::string_view address) const;
};

// The port of the running local server; nothing while none runs.
std::optional<std::uint16_t> local_server_port(App& app);

// The application's gate: its built-in catalogue's build, its local server and its
// current catalogue (which may fetch the manifest).
ServerGate server_gate(App& app);

}  // namespace lib
