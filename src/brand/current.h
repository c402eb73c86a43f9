// The current catalogue (the built-in one with the update manifest's server list) and the
// choice of the one server a setup or a launch is for. Runs on the caller's thread; the
// choices block it for the length of a manifest fetch.
#pragma once

#include <string_view>
#include <vector>

#include "brand/brand.h"
#include "lib/settings.h"
#include "remote/manifest.h"
#include "util/result.h"

namespace brand {

// The built-in catalogue with the manifest's servers in place of its own, when the manifest
// (cached or fetched now) publishes a list. Never fails: without one the built-in servers stay.
Brand current_brand();
Brand current_brand_from(const Brand& builtin, const remote::ManifestResult& manifest);

// The server for an explicitly requested client ("horizon" or "java"), from a fresh manifest.
util::Result<BrandServer> server_for_client(std::string_view client);
util::Result<BrandServer> server_for_client_from(std::string_view client,
                                                 const remote::ManifestResult& manifest,
                                                 lib::Settings settings);

// The server of the player's saved choice, from a fresh manifest.
util::Result<BrandServer> default_server();
util::Result<BrandServer> default_server_from(const remote::ManifestResult& manifest,
                                              const lib::Settings& settings);

// By saved id, else by saved address, else the first enabled server; then it must be
// enabled and of a supported client and version.
util::Result<BrandServer> pick_server(const std::vector<BrandServer>& servers,
                                      const lib::Settings& settings);

}  // namespace brand
