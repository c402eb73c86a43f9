/*
 * Turns the update manifest's JSON into Manifest records and caches the result for the
 * application. Each nested record has its own reader, and optional ones read null as absent. fetch
 * validates the URL, then, under the fetch lock, returns a cached error younger than error_ttl or
 * a manifest younger than manifest_ttl before it downloads. A failed download is cached as the
 * error; a successful one clears that error and is cached only if no invalidate came during it, as
 * the generation counter shows. to_json writes records back out, and published_servers turns a
 * fetch result into what the server choice needs.
 */
#include "remote/manifest.h"

#include "net/address_rule.h"
#include "util/app_version.h"
#include "util/record_json.h"

namespace remote {

using util::Json;
using util::RecordReader;
using namespace std::chrono_literals;

namespace {

// A nested record that null or a missing key leaves absent.
template <class T>
std::function<util::Result<std::optional<T>>(const Json&)> optional_record(
    util::Result<T> (*read)(const Json&)) {
  // The function pointer is captured by value, so the returned reader stays usable after this
  // call; a JSON null gives an empty optional without calling `read`.
  return [read](const Json& v) -> util::Result<std::optional<T>> {
    if (v.is_null()) return std::optional<T>();
    auto r = read(v);
    if (!r) return std::move(r).take_error();
    return std::optional<T>(std::move(r).value());
  };
}

util::Result<Download> read_download(const Json& v) {
  Download d;
  RecordReader r(v, "struct Download", {"url", "sha256"});
  r.field("url", d.url);
  r.field("sha256", d.sha256);
  return r.finish(std::move(d));
}

util::Result<GameRelease> read_game(const Json& v) {
  GameRelease g;
  RecordReader r(v, "struct GameRelease", {"label", "windows", "macos-arm64"});
  r.field("label", g.label);
  r.field<std::optional<Download>>("windows", g.windows, optional_record(&read_download));
  r.field<std::optional<Download>>("macos-arm64", g.macos_arm64, optional_record(&read_download));
  return r.finish(std::move(g));
}

util::Result<LauncherRelease> read_launcher(const Json& v) {
  LauncherRelease l;
  RecordReader r(v, "struct LauncherRelease", {"version", "url", "notes"});
  r.field("version", l.version);
  r.field("url", l.url);
  r.field("notes", l.notes);
  return r.finish(std::move(l));
}

util::Result<News> read_news(const Json& v) {
  News n;
  RecordReader r(v, "struct News", {"title", "text", "date", "tag", "url"});
  r.field("title", n.title);
  r.field("text", n.text);
  r.field("date", n.date);
  r.field("tag", n.tag);
  r.field("url", n.url);
  return r.finish(std::move(n));
}

// Null gives an absent list and an array gives a present one even when it is empty, which keeps
// Manifest's difference between empty and absent. Any other type, or the first entry that
// brand::read_brand_server rejects, fails the whole manifest.
util::Result<std::optional<std::vector<brand::BrandServer>>> read_servers(const Json& v) {
  if (v.is_null()) return std::optional<std::vector<brand::BrandServer>>();
  if (!v.is_array())
    return util::error(util::ErrorKind::BadInput, util::invalid_type(v, "a sequence"));
  std::vector<brand::BrandServer> out;
  for (const Json& item : v) {
    auto s = brand::read_brand_server(item);
    if (!s) return std::move(s).take_error();
    out.push_back(std::move(s).value());
  }
  return std::optional(std::move(out));
}

// The one text returned both when no answer head arrives and when the answer has an error status.
constexpr const char* kUnreachable = "API недоступен. Проверьте подключение и повторите попытку";

}  // namespace

util::Result<Manifest> read_manifest(const Json& value) {
  Manifest m;
  RecordReader r(value, "struct Manifest",
                 {"servers", "launcher", "game", "news", "downloads_enabled", "maintenance_message"});
  r.field<std::optional<std::vector<brand::BrandServer>>>("servers", m.servers, read_servers);
  r.field<std::optional<LauncherRelease>>("launcher", m.launcher, optional_record(&read_launcher));
  r.field<std::optional<GameRelease>>("game", m.game, optional_record(&read_game));
  r.list<News>("news", m.news, read_news);
  r.field("downloads_enabled", m.downloads_enabled);
  r.field("maintenance_message", m.maintenance_message);
  return r.finish(std::move(m));
}

util::Result<Manifest> parse_manifest(std::string_view text) {
  auto value = util::parse_strict(text);
  if (!value) return std::move(value).take_error();
  return read_manifest(*value);
}

Json to_json(const News& n) {
  return Json{{"title", n.title}, {"text", n.text}, {"date", n.date}, {"tag", n.tag}, {"url", n.url}};
}

Json to_json(const LauncherRelease& l) {
  return Json{{"version", l.version}, {"url", l.url}, {"notes", l.notes}};
}

// An absent download is written as null, which read_game reads back as absent.
Json to_json(const GameRelease& g) {
  auto download = [](const std::optional<Download>& d) -> Json {
    if (!d) return nullptr;
    return Json{{"url", d->url}, {"sha256", d->sha256}};
  };
  return Json{{"label", g.label}, {"windows", download(g.windows)},
              {"macos-arm64", download(g.macos_arm64)}};
}

net::ClientConfig with_launcher_user_agent(net::ClientConfig config) {
  config.user_agent = "Cubrel/" + std::string(util::app_version());
  return config;
}

ManifestCache::Options ManifestCache::default_options() {
  Options o;
  o.now = [] { return Clock::now(); };
  o.client.connect_timeout = 4s;
  o.client.idle_timeout = 8s;
  o.client.total_timeout = 12s;  // the connection and the answer together
  o.client.follow_redirects = false;
  o.client = with_launcher_user_agent(o.client);
  return o;
}

ManifestCache::ManifestCache(Options options) : options_(std::move(options)) {
  // An Options without a clock gets the steady one, so fetch can always call options_.now().
  if (!options_.now) options_.now = [] { return Clock::now(); };
}

util::Result<Manifest> ManifestCache::download(const std::string& update_url) {
  net::Request request;
  request.url = update_url;
  std::string body;
  bool head = false, refused = false, too_large = false;
  net::BodySink sink;
  sink.on_head = [&](const net::Response& r) {
    head = true;
    // An error status is recorded in `refused`, which download turns into the unreachable text
    // whatever else happened.
    refused = r.is_error_status();
    return !refused;
  };
  sink.on_data = [&](std::string_view piece) {
    // One byte past the limit is enough to know the body is too long.
    const size_t room = kMaxManifestBytes + 1 - body.size();
    body.append(piece.substr(0, room));
    if (body.size() > kMaxManifestBytes) {
      too_large = true;
      return false;
    }
    return true;
  };
  auto sent = net::stream(options_.client, request, sink);
  // A missing head and an error status both give the unreachable text, and they are checked before
  // the transport's own error.
  if (!head || refused) return util::error(util::ErrorKind::Network, kUnreachable);
  if (!sent) return std::move(sent).take_error();
  if (too_large) return util::error(util::ErrorKind::Network, "Слишком большой ответ API");
  auto manifest = parse_manifest(body);
  // A manifest that does not parse becomes a BadInput error whose text carries the parser's
  // message after a prefix.
  if (!manifest) return util::error(util::ErrorKind::BadInput, "Манифест обновлений: " + manifest.error());
  return manifest;
}

ManifestResult ManifestCache::fetch(const std::string& update_url) {
  // No update_url means no manifest, which counts as a success. The URL checks run before the
  // fetch lock, so a bad URL never waits behind a download.
  if (update_url.empty()) return std::optional<Manifest>();
  auto parsed = net::parse_url(update_url);
  if (!parsed) return util::error(util::ErrorKind::BadInput, "Некорректный update_url");
  if (!net::is_allowed_service_url(*parsed)) return util::error(util::ErrorKind::Refused, "update_url должен быть https");

  // The lock is held across the download, so concurrent callers wait and then find the freshly
  // cached manifest or error instead of downloading again.
  std::lock_guard fetch_lock(fetch_mutex_);
  {
    std::lock_guard lock(error_mutex_);
    // The error is checked first, so a fresh error hides a manifest that is still within its TTL;
    // with the defaults, a failure at t is returned again until t + 3 s.
    if (error_ && options_.now() - error_->second < options_.error_ttl)
      return error_->first;
  }
  {
    std::lock_guard lock(manifest_mutex_);
    if (manifest_ && options_.now() - manifest_->second < options_.manifest_ttl)
      return std::optional(manifest_->first);
  }
  // The generation is read before the download. An invalidate during the download raises it, so
  // the result still goes back to this caller but is not cached, and the next fetch downloads
  // again.
  const std::uint64_t generation = generation_.load();
  auto fetched = download(update_url);
  if (!fetched) {
    std::lock_guard lock(error_mutex_);
    error_.emplace(fetched.failure(), options_.now());
    return std::move(fetched).take_error();
  }
  {
    std::lock_guard lock(error_mutex_);
    // A successful download clears a cached error even when the manifest itself is not cached
    // below.
    error_.reset();
  }
  {
    std::lock_guard lock(manifest_mutex_);
    if (generation_.load() == generation) manifest_.emplace(*fetched, options_.now());
  }
  return std::optional(std::move(fetched).value());
}

void ManifestCache::invalidate() {
  std::lock_guard lock(manifest_mutex_);
  // The generation is raised under the manifest lock, which fetch also holds while it compares
  // generations and stores, so an invalidate cannot fall between that check and the store.
  generation_.fetch_add(1);
  manifest_.reset();
}

// An error passes its text on; a success without a manifest sets has_manifest false; a manifest
// passes its server list, which may itself be absent.
brand::Published published_servers(const ManifestResult& manifest) {
  brand::Published published;
  if (!manifest) {
    published.error = manifest.error();
    return published;
  }
  published.has_manifest = manifest->has_value();
  if (published.has_manifest) published.servers = (*manifest)->servers;
  return published;
}

}  // namespace remote
