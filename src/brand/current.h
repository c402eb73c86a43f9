// The current catalogue (the built-in one with the update manifest's server list) and the
// choice of the one server a setup or a launch is for. Pure: the caller brings what the
// manifest publishes and the player's saved choice.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brand/brand.h"
#include "util/result.h"

namespace brand {

// What the update manifest publishes about servers.
struct Published {
  std::optional<std::string> error;                 // the manifest could not be had
  bool has_manifest = false;                         // false: no update address, so no manifest
  std::optional<std::vector<BrandServer>> servers;  // its list, when it has one (an empty list is one)
};

// The player's saved choice: `selected_server_id` and `selected_server` of the settings.
struct ServerChoice {
  std::string id;
  std::string address;
};

// The built-in catalogue with the published servers in place of its own, when there is a
// list. Never fails: without one the built-in servers stay.
Brand current_brand_from(const Brand& builtin, const Published& published);

// The server for an explicitly requested client ("horizon" or "java").
util::Result<BrandServer> server_for_client_from(std::string_view client, const Published& published,
                                                 ServerChoice choice);

// The server of the player's saved choice.
util::Result<BrandServer> default_server_from(const Published& published, const ServerChoice& choice);

// By saved id, else by saved address, else the first enabled server; then it must be
// enabled and of a supported client and version.
util::Result<BrandServer> pick_server(const std::vector<BrandServer>& servers, const ServerChoice& choice);

}  // namespace brand
