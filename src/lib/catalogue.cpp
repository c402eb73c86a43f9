/*
 * Answers catalogue queries by reading the update manifest through the shared cache and passing
 * its published server list to the brand functions. `fetch_current` takes whatever manifest the
 * cache already holds, while both server choices first invalidate the cache, so they always work
 * from a newly fetched manifest.
 */
#include "lib/catalogue.h"

#include "brand/current.h"

namespace lib {

remote::ManifestResult Catalogue::fetch_manifest() { return manifest_.fetch(builtin_.update_url); }

remote::ManifestResult Catalogue::fetch_fresh_manifest() {
  manifest_.invalidate();
  return fetch_manifest();
}

brand::Brand Catalogue::fetch_current() {
  return brand::current_brand_from(builtin_, remote::published_servers(fetch_manifest()));
}

util::Result<brand::BrandServer> Catalogue::fetch_default_server(const Settings& settings) {
  return brand::default_server_from(remote::published_servers(fetch_fresh_manifest()), server_choice(settings));
}

util::Result<brand::BrandServer> Catalogue::fetch_server_for_client(std::string_view client,
                                                                    const Settings& settings) {
  // Only "horizon" and "java" are accepted; any other client is refused before the cache is
  // invalidated or the network is reached.
  if (client != "horizon" && client != "java")
    return util::error(util::ErrorKind::BadInput, "Неизвестный клиент игры");
  return brand::server_for_client_from(client, remote::published_servers(fetch_fresh_manifest()),
                                       server_choice(settings));
}

}  // namespace lib
