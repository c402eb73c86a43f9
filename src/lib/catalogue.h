// The catalogue as the launcher uses it: the built-in one, and the current one with the
// update manifest's server list, with the choice of a server from it. The functions named
// fetch_* may reach the network (a manifest fetch) and block for its length.
#pragma once

#include <string_view>

#include "brand/brand.h"
#include "lib/settings.h"
#include "remote/manifest.h"
#include "util/result.h"

namespace lib {

class Catalogue {
 public:
  Catalogue(const brand::Brand& builtin, remote::ManifestCache& manifest) : builtin_(builtin), manifest_(manifest) {}

  const brand::Brand& builtin() const { return builtin_; }

  // The manifest from the cache, fetched when the cache has none.
  remote::ManifestResult fetch_manifest();
  // The current catalogue from the cached manifest. Never fails.
  brand::Brand fetch_current();
  // The server of the saved choice, from a fresh manifest.
  util::Result<brand::BrandServer> fetch_default_server(const Settings& settings);
  // The server for an explicitly requested client, from a fresh manifest.
  util::Result<brand::BrandServer> fetch_server_for_client(std::string_view client, const Settings& settings);

 private:
  remote::ManifestResult fetch_fresh_manifest();

  const brand::Brand& builtin_;
  remote::ManifestCache& manifest_;
};

}  // namespace lib
