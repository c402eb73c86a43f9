// The launcher's self-update channel: the endpoints it asks, the public key that packages
// must be signed with, the time-out, and the slot that remembers the update the last check
// found. `check_for_update` asks the endpoints in order and fills or empties the slot; the
// install reads a copy of the slot, downloads and verifies the package and puts it in place
// (the commands around it, with the game and task tests and the restart, are lib's).
//
// Updates are offered only where the user may replace the program's files; elsewhere (a
// launcher installed by the system) every check answers "no update", as it does when the
// channel has no endpoints.
//
// Threads: any; checks and downloads block the calling thread. The slot's lock is held only
// to read, copy or replace it.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_update/check.h"
#include "app_update/endpoints.h"
#include "app_update/package.h"
#include "app_update/release.h"
#include "util/result.h"

namespace app_update {

inline constexpr const char* kCheckFirstText = "Сначала проверьте обновления";
inline constexpr const char* kUnsafeDownloadText = "Обновление предлагает небезопасный адрес загрузки";

struct UpdaterOptions {
  std::vector<std::string> endpoints;  // in the order asked; none: the channel is off
  std::string public_key;              // the Base64 text of a minisign public-key file
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};  // no byte for so long fails
  std::filesystem::path program;       // the running program's file
  std::string current_version;
  Placeholders placeholders;           // its `current_version` is filled from the one above
};

// The channel of the running program: the endpoint candidates for `api_url` (the built-in
// catalogue's) and the built-in default, the built-in key, the running program's file and
// version. A test build takes CUBREL_TEST_UPDATE_URL and CUBREL_TEST_UPDATE_KEY in place of
// the default endpoint and the key, and has no channel without the first.
UpdaterOptions builtin_channel(std::string_view api_url);

class Updater {
 public:
  explicit Updater(UpdaterOptions options) : options_(std::move(options)) {}

  // Nothing: no update. Errors "Канал обновлений: …", "Проверка обновлений: …" and
  // kUnsafeDownloadText.
  util::Result<std::optional<UpdateInfo>> check_for_update();

  // A copy of the slot; kCheckFirstText when it is empty.
  util::Result<Release> pending() const;

  // "Загрузка обновления: …" on failure.
  util::Result<Package> download(const Release& release) const;
  // "Установка обновления: …" on failure.
  util::Status install(const Package& package) const;

  // One install at a time: an unowned lock while another install runs.
  std::unique_lock<std::mutex> claim_install() { return std::unique_lock(install_mutex_, std::try_to_lock); }

  const std::filesystem::path& program() const { return options_.program; }

 private:
  util::Result<std::optional<Release>> ask(const std::string& endpoint) const;
  net::ClientConfig client() const;

  UpdaterOptions options_;
  std::mutex install_mutex_;
  mutable std::mutex slot_mutex_;
  std::optional<Release> slot_;
};

}  // namespace app_update
