// The local server's shared runtime, held by the application state.
#pragma once

namespace server {

// Filled in by the local server: its process slot, phase, players and last exit code.
struct ServerRuntime {};

// Sends "stop" to a running local server, waits up to 10 s and then kills it.
// Without a running server it returns at once.
void stop_server_and_wait(ServerRuntime& runtime);

}  // namespace server
