/*
 * Converts the server catalogue between JSON and its Brand, BrandServer and Link records, loads
 * the catalogue from the compiled-in text or a given file, and compares server addresses by
 * lower-cased host and port. Each reader gives RecordReader its record name and field list and
 * reads the fields in that same order; each to_json writes the same keys back.
 */
#include "brand/brand.h"

#include <charconv>
#include <cstdlib>

#include "brand/builtin_brand.h"
#include "util/read_file.h"
#include "util/record_json.h"
#include "util/unicode.h"

namespace brand {

using util::Json;
using util::RecordReader;
using util::Result;

Result<Link> read_link(const Json& value) {
  Link link;
  RecordReader r(value, "struct Link", {"title", "url"});
  r.field("title", link.title);
  r.field("url", link.url);
  return r.finish(std::move(link));
}

Result<BrandServer> read_brand_server(const Json& value) {
  BrandServer s;
  RecordReader r(value, "struct BrandServer",
                 {"id", "client", "version", "enabled", "image", "name", "address", "description"});
  r.field("id", s.id);
  r.field("client", s.client);
  r.field("version", s.version);
  r.field("enabled", s.enabled);
  r.field("image", s.image);
  r.field("name", s.name);
  r.field("address", s.address);
  r.field("description", s.description);
  return r.finish(std::move(s));
}

Result<Brand> read_brand(const Json& value) {
  Brand b;
  RecordReader r(value, "struct Brand",
                 {"name", "tagline", "servers", "allow_other_servers", "admin", "update_url",
                  "site_url", "api_url", "links"});
  r.field("name", b.name);
  r.field("tagline", b.tagline);
  r.list<BrandServer>("servers", b.servers, read_brand_server);
  r.field("allow_other_servers", b.allow_other_servers);
  r.field("admin", b.admin);
  r.field("update_url", b.update_url);
  r.field("site_url", b.site_url);
  r.field("api_url", b.api_url);
  r.list<Link>("links", b.links, read_link);
  return r.finish(std::move(b));
}

// A syntax error from parse_strict is returned as it is; a well-formed value that does not fit the
// record gives the reader's error.
Result<Brand> parse_brand(std::string_view text) {
  auto value = util::parse_strict(text);
  if (!value) return std::move(value).take_error();
  return read_brand(*value);
}

Json to_json(const Link& link) { return Json{{"title", link.title}, {"url", link.url}}; }

Json to_json(const BrandServer& s) {
  return Json{{"id", s.id},         {"client", s.client},   {"version", s.version},
              {"enabled", s.enabled}, {"image", s.image},   {"name", s.name},
              {"address", s.address}, {"description", s.description}};
}

Json to_json(const Brand& b) {
  Json servers = Json::array();
  for (const auto& s : b.servers) servers.push_back(to_json(s));
  Json links = Json::array();
  for (const auto& l : b.links) links.push_back(to_json(l));
  return Json{{"name", b.name},
              {"tagline", b.tagline},
              {"servers", std::move(servers)},
              {"allow_other_servers", b.allow_other_servers},
              {"admin", b.admin},
              {"update_url", b.update_url},
              {"site_url", b.site_url},
              {"api_url", b.api_url},
              {"links", std::move(links)}};
}

// The file, when given, replaces the compiled text entirely; an unreadable file gives an Io error
// and text that does not parse gives a BadInput error.
util::Result<Brand> load_builtin(const std::optional<std::filesystem::path>& file) {
  std::string text = kBuiltinBrandJson;
  if (file) {
    auto read = util::read_file(*file);
    if (!read) return util::error(util::ErrorKind::Io, "brand.json: " + read.error());
    text = std::move(read).value();
  }
  auto brand = parse_brand(text);
  if (!brand) return util::error(util::ErrorKind::BadInput, "brand.json: " + brand.error());
  return brand;
}

std::pair<std::string, std::uint16_t> split_host_port(std::string_view address) {
  const size_t colon = address.rfind(':');
  // No colon, or one only at the start, leaves the whole text as the host: ":80" gives host ":80"
  // and port 25565.
  if (colon == std::string_view::npos || colon == 0) return {std::string(address), kDefaultPort};
  std::string_view port_text = address.substr(colon + 1);
  std::string host(address.substr(0, colon));
  // A leading plus is dropped before the digit check, so "host:+80" gives port 80.
  if (!port_text.empty() && port_text.front() == '+') port_text.remove_prefix(1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  const bool digits_only =
      !port_text.empty() && port_text.find_first_not_of("0123456789") == std::string_view::npos;
  // Empty, non-digit or out-of-range text keeps the default: "host:" and "host:70000" both give
  // host "host" and 25565, the host part kept either way.
  if (!digits_only || ec != std::errc() || end != port_text.data() + port_text.size())
    return {host, kDefaultPort};
  return {host, port};
}

std::pair<std::string, std::uint16_t> normalize_address(std::string_view address) {
  auto [host, port] = split_host_port(util::trim(address));
  // Only the host is lower-cased: " Host:80 " becomes {"host", 80}.
  return {util::to_lower(host), port};
}

bool is_brand_server(const Brand& brand, std::string_view address) {
  if (brand.allow_other_servers) return true;
  const auto wanted = normalize_address(address);
  for (const auto& server : brand.servers) {
    // A missing port counts as 25565, so "HOST" matches a catalogue address "host:25565".
    if (normalize_address(server.address) == wanted) return true;
  }
  return false;
}

}  // namespace brand
