#include "server/runtime.h"

namespace server {

void stop_server_and_wait(ServerRuntime& /*runtime*/) {}

}  // namespace server
