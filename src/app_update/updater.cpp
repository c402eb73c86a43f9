#include "app_update/updater.h"

#include <algorithm>

#include "app_update/builtin_update.h"
#include "app_update/minisign.h"
#include "net/http.h"
#include "platform/paths.h"
#include "platform/self_update.h"
#include "util/app_version.h"
#include "util/append_line.h"

namespace app_update {

namespace {

using util::ErrorKind;

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// No endpoint is asked with less time than this left: libcurl keeps its own clock and may end
// a request spent to the check's limit a moment before the deadline, and a request given a
// millisecond could only fail (or, on loopback, answer after the limit).
constexpr milliseconds kLeastAskTime{50};

util::Error prefixed(const char* prefix, const util::Error& error) {
  if (error.kind == ErrorKind::Cancelled) return error;  // "Отменено" as every cancel reads
  return util::error(error.kind, std::string(prefix) + error.message);
}

}  // namespace

util::Json to_json(const UpdateInfo& info) {
  return util::Json{{"version", info.version},
                    {"notes", info.notes},
                    {"publishedAt", info.published_at ? util::Json(*info.published_at) : util::Json(nullptr)}};
}

UpdaterOptions builtin_channel([[maybe_unused]] std::string_view api_url) {
  UpdaterOptions o;
  std::string endpoint = kBuiltinUpdateEndpoint;
  o.public_key = kBuiltinUpdateKey;
#ifndef CUBREL_TESTING
  // A test build never asks the maker's service.
  o.endpoints = endpoint_candidates(api_url, endpoint);
#endif
  o.program = platform::exe_path().value_or(std::filesystem::path());
  o.current_version = std::string(util::app_version());
  o.placeholders = {platform::kUpdateTarget, platform::kUpdateArch, {}};
  return o;
}

#ifdef CUBREL_TESTING
UpdaterOptions test_channel(std::string_view api_url, const std::string& endpoint,
                            const std::optional<std::string>& key) {
  UpdaterOptions o = builtin_channel(api_url);
  o.endpoints = endpoint_candidates(api_url, endpoint);
  if (key) o.public_key = *key;
  return o;
}
#endif

void Updater::note(const std::string& line) const {
  if (!options_.log.empty()) util::append_line(options_.log, line);
}

std::string Updater::trusted_comment(const Release& release) const {
  return release_comment(release.version, options_.placeholders.target, options_.placeholders.arch);
}

bool Updater::installable(const Release& offered, const minisign::PublicKey& key) const {
  auto signature = check_release_signature(key, offered.signature, trusted_comment(offered));
  if (!signature) {
    note("Обновление лаунчера " + offered.version + " не предложено: " + signature.error());
    return false;
  }
  // A withdrawn package was noted in the log when the install refused it.
  std::lock_guard lock(slot_mutex_);
  return std::find(withdrawn_.begin(), withdrawn_.end(), signature->signature) == withdrawn_.end();
}

void Updater::withdraw(const Release& release, const std::string& why) {
  auto signature = minisign::read_signature(release.signature);  // it has passed the download's checks
  {
    std::lock_guard lock(slot_mutex_);
    if (signature) withdrawn_.push_back(signature->signature);
    if (slot_ && slot_->signature == release.signature) slot_.reset();
  }
  note("Обновление лаунчера " + release.version + " больше не предлагается до перезапуска: пакет не устанавливается: " +
       why);
}

bool Updater::is_on() const {
  return !options_.public_key.empty() && !options_.endpoints.empty() && platform::user_can_replace(options_.program);
}

void Updater::remove_leftovers() const {
  if (is_on()) app_update::remove_leftovers(options_.program);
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

util::Result<std::optional<Release>> Updater::ask(const std::string& endpoint, milliseconds left,
                                                  const Cancelled& cancelled) const {
  Placeholders values = options_.placeholders;
  values.current_version = options_.current_version;
  net::Request request;
  request.url = fill_placeholders(endpoint, values);
  request.headers.push_back({"Accept", "application/json"});
  request.cancelled = cancelled;
  net::ClientConfig config = client();
  // What is left of the check's time bounds the connect, the reply and its body together.
  config.total_timeout = left;
  config.connect_timeout = std::min(config.connect_timeout, left);
  auto reply = net::fetch(config, request, kMaxReplyBytes);
  if (!reply) return std::move(reply).take_error();
  if (reply->status == 204) return std::optional<Release>();
  if (reply->status != 200)
    return util::error(ErrorKind::Network, "сервер обновлений ответил кодом " + std::to_string(reply->status));
  return read_release(reply->body);
}

util::Result<std::optional<UpdateInfo>> Updater::check_for_update(const Cancelled& cancelled) {
  const auto nothing = [this] {
    std::lock_guard lock(slot_mutex_);
    slot_.reset();
    return std::optional<UpdateInfo>();
  };
  if (!is_on()) return nothing();
  const Cancelled stop = [this, &cancelled] { return closed_.load() || (cancelled && cancelled()); };
  if (stop()) return util::cancelled();

  // The checker: a key it can read and a version to compare with.
  const auto key = minisign::read_public_key(options_.public_key);
  if (!key) return prefixed("Канал обновлений: ", key.failure());
  const auto running = parse_semver(options_.current_version);
  if (!running) return util::error(ErrorKind::Failed, "Канал обновлений: версия программы не читается");

  // The first endpoint that answers decides; the others are asked only when it fails, in
  // what is left of the time.
  const auto deadline = steady_clock::now() + options_.timeout;
  std::optional<util::Error> last;
  std::optional<Release> offered;
  bool answered = false;
  for (const std::string& endpoint : options_.endpoints) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left < kLeastAskTime) {
      last = util::error(ErrorKind::Network, "Сервер не ответил вовремя");
      break;
    }
    auto release = ask(endpoint, left, stop);
    if (!release && release.kind() == ErrorKind::Cancelled) return std::move(release).take_error();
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
  // An offer no install could take would only block every game start.
  if (!installable(*offered, *key)) return nothing();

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

util::Result<Package> Updater::download(const Release& release) {
  if (closed_) return util::cancelled();
  DownloadRequest request;
  request.release = &release;
  request.public_key = options_.public_key;
  request.trusted_comment = trusted_comment(release);
  request.program = options_.program;
  request.client = client();
  request.cancelled = [this] { return closed_.load(); };
  auto package = download_package(request);
  if (package) return package;
  // A package that is not there or does not verify fails every try; a network that failed
  // (no connection, a time-out, a server error) may answer next time.
  if (package.kind() == ErrorKind::BadInput) withdraw(release, package.error());
  return prefixed("Загрузка обновления: ", package.failure());
}

util::Result<StagedProgram> Updater::stage(const Release& release, const Package& package,
                                           const InstallObserver& observe) {
  auto staged = stage_program(package, options_.program, observe);
  if (staged) return staged;
  // A malformed package fails every install; a file error (a full disk) may pass next time.
  if (staged.kind() == ErrorKind::BadInput) withdraw(release, staged.error());
  return prefixed("Установка обновления: ", staged.failure());
}

util::Status Updater::install(StagedProgram& staged, const InstallObserver& observe) {
  auto installed = staged.put_in_place(observe);
  if (installed) return {};
  return prefixed("Установка обновления: ", installed.failure());
}

}  // namespace app_update
