#include "app_update/updater.h"

#include "app_update/builtin_update.h"
#include "app_update/minisign.h"
#include "net/http.h"
#include "platform/paths.h"
#include "platform/self_update.h"
#include "util/app_version.h"
#include "util/test_env.h"

namespace app_update {

namespace {

using util::ErrorKind;

util::Error prefixed(const char* prefix, const util::Error& error) {
  return util::error(error.kind, std::string(prefix) + error.message);
}

}  // namespace

util::Json to_json(const UpdateInfo& info) {
  return util::Json{{"version", info.version},
                    {"notes", info.notes},
                    {"publishedAt", info.published_at ? util::Json(*info.published_at) : util::Json(nullptr)}};
}

UpdaterOptions builtin_channel(std::string_view api_url) {
  UpdaterOptions o;
  std::string endpoint = kBuiltinUpdateEndpoint;
  o.public_key = kBuiltinUpdateKey;
#ifdef CUBREL_TESTING
  // A test build never asks the maker's service: without a test endpoint it has no channel.
  auto test_endpoint = util::test_override("UPDATE_URL");
  endpoint = test_endpoint.value_or("");
  if (auto key = util::test_override("UPDATE_KEY")) o.public_key = *key;
  if (test_endpoint) o.endpoints = endpoint_candidates(api_url, endpoint);
#else
  o.endpoints = endpoint_candidates(api_url, endpoint);
#endif
  o.program = platform::exe_path().value_or(std::filesystem::path());
  o.current_version = std::string(util::app_version());
  o.placeholders = {platform::kUpdateTarget, platform::kUpdateArch, {}};
  return o;
}

net::ClientConfig Updater::client() const {
  net::ClientConfig c;
  c.user_agent = "Cubrel/" + options_.current_version;
  c.connect_timeout = options_.timeout;
  // No byte for the whole time-out fails; a slow but living download of tens of MB does not.
  c.idle_timeout = options_.timeout;
  c.follow_redirects = false;  // every address must pass the rule itself
  c.gzip = true;
  return c;
}

util::Result<std::optional<Release>> Updater::ask(const std::string& endpoint) const {
  Placeholders values = options_.placeholders;
  values.current_version = options_.current_version;
  net::Request request;
  request.url = fill_placeholders(endpoint, values);
  request.headers.push_back({"Accept", "application/json"});
  auto reply = net::fetch(client(), request, kMaxReplyBytes);
  if (!reply) return std::move(reply).take_error();
  if (reply->status == 204) return std::optional<Release>();
  if (reply->status != 200)
    return util::error(ErrorKind::Network, "сервер обновлений ответил кодом " + std::to_string(reply->status));
  return read_release(reply->body);
}

util::Result<std::optional<UpdateInfo>> Updater::check_for_update() {
  const auto nothing = [this] {
    std::lock_guard lock(slot_mutex_);
    slot_.reset();
    return std::optional<UpdateInfo>();
  };
  if (options_.endpoints.empty() || !platform::user_can_replace(options_.program)) return nothing();

  // The checker: a key it can read and a version to compare with.
  if (auto key = minisign::read_public_key(options_.public_key); !key)
    return prefixed("Канал обновлений: ", key.failure());
  const auto running = parse_semver(options_.current_version);
  if (!running) return util::error(ErrorKind::Failed, "Канал обновлений: версия программы не читается");

  // The first endpoint that answers decides; the others are asked only when it fails.
  std::optional<util::Error> last;
  std::optional<Release> offered;
  bool answered = false;
  for (const std::string& endpoint : options_.endpoints) {
    auto release = ask(endpoint);
    if (!release) {
      last = release.failure();
      continue;
    }
    offered = std::move(release).value();
    answered = true;
    break;
  }
  if (!answered) return prefixed("Проверка обновлений: ", *last);
  if (!offered || compare(offered->semver, *running) <= 0) return nothing();
  if (!is_allowed_update_url(offered->url)) return util::error(ErrorKind::Refused, kUnsafeDownloadText);

  UpdateInfo info{offered->version, offered->notes, offered->published_at};
  std::lock_guard lock(slot_mutex_);
  slot_ = std::move(offered);
  return std::optional(std::move(info));
}

util::Result<Release> Updater::pending() const {
  std::lock_guard lock(slot_mutex_);
  if (!slot_) return util::error(ErrorKind::Refused, kCheckFirstText);
  return *slot_;
}

util::Result<Package> Updater::download(const Release& release) const {
  DownloadRequest request{&release, options_.public_key, options_.program, client()};
  auto package = download_package(request);
  if (!package) return prefixed("Загрузка обновления: ", package.failure());
  return package;
}

util::Status Updater::install(const Package& package) const {
  if (auto installed = install_package(package, options_.program); !installed)
    return prefixed("Установка обновления: ", installed.failure());
  return {};
}

}  // namespace app_update
