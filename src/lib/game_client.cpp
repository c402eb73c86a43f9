/*
 * Picks one of the two game clients by name, by a catalogue server or by the saved choice, and
 * routes readiness through the shared cache.
 */
#include "lib/game_client.h"

#include "versions/readiness.h"

namespace fs = std::filesystem;

namespace lib {

const GameClient* client_named(std::string_view id) {
  if (id == "java") return &java_client();
  if (id == "horizon") return &horizon_client();
  return nullptr;
}

const GameClient& client_of(const brand::BrandServer& server) {
  return server.client == "horizon" ? horizon_client() : java_client();
}

const GameClient& chosen_client(const Settings& settings, const brand::Brand& catalogue) {
  const brand::BrandServer* found = nullptr;
  for (const auto& s : catalogue.servers) {
    if (s.id == settings.selected_server_id) {
      found = &s;
      break;
    }
  }
  // Runs only when no id matched; the first server with the saved address wins, e.g. two servers
  // at one address and an unknown saved id give the first of them.
  for (const auto& s : catalogue.servers) {
    if (found) break;
    if (s.address == settings.selected_server) found = &s;
  }
  return found ? client_of(*found) : java_client();
}

bool is_ready(const GameClient& client, versions::ReadyCache& cache, const fs::path& data, std::string_view tag,
              const versions::CheckWatch& watch) {
  return versions::cached_readiness(cache, tag, [&] { return client.ready(data, tag, watch); });
}

}  // namespace lib
