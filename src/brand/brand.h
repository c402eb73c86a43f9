// The server catalogue compiled into the build, and how server addresses are compared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace brand {

struct Link {
  std::string title;
  std::string url;
};

struct BrandServer {
  std::string id;
  std::string client;   // "java" or "horizon"
  std::string version;  // "1.21.1" or "26.3"
  bool enabled = false;
  std::string image;
  std::string name;
  std::string address;  // host, optionally ":" and a port
  std::string description;
};

struct Brand {
  std::string name;
  std::string tagline;
  std::vector<BrandServer> servers;
  bool allow_other_servers = false;
  bool admin = false;
  std::string update_url;
  std::string site_url;
  std::string api_url;
  std::vector<Link> links;
};

// Record readers: objects or arrays in field order, defaults for missing fields.
util::Result<Link> read_link(const util::Json& value);
util::Result<BrandServer> read_brand_server(const util::Json& value);
util::Result<Brand> read_brand(const util::Json& value);
// The whole text must be one catalogue value followed only by white space.
util::Result<Brand> parse_brand(std::string_view text);

util::Json to_json(const Link& link);
util::Json to_json(const BrandServer& server);
util::Json to_json(const Brand& brand);

// The catalogue compiled into the program, or the one in `file` when given (a test build's
// override). The error reads "brand.json: <reason>". The application reads it once at
// start-up and stops when it does not parse.
util::Result<Brand> load_builtin(const std::optional<std::filesystem::path>& file = std::nullopt);

inline constexpr std::uint16_t kDefaultPort = 25565;

// "host:port" split at the last colon; any port text that is not a valid port gives 25565.
std::pair<std::string, std::uint16_t> split_host_port(std::string_view address);
// Trimmed, split, host lower-cased (full Unicode).
std::pair<std::string, std::uint16_t> normalize_address(std::string_view address);
// Any address when other servers are allowed; else one of the catalogue's servers.
bool is_brand_server(const Brand& brand, std::string_view address);

}  // namespace brand
