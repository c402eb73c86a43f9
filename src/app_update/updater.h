// The launcher's self-update channel: the endpoints it asks, the public key that packages
// must be signed with, the time-out, and the slot that remembers the update the last check
// found. `check_for_update` asks the endpoints in order and fills or empties the slot; the
// install reads a copy of the slot, downloads and verifies the package and puts it in place
// (the commands around it, with the game and task tests and the restart, are lib's).
//
// Updates are offered only where they can be installed: a channel without a key or without
// endpoints, and a launcher the user may not replace (one installed by the system), answer
// "no update" to every check without asking anyone; so does an offer whose signature fails
// any check that needs no package (another key, the legacy form, not readable, a trusted
// comment that is not the signer's or does not name the offered release for this system),
// which is noted in the log instead. A release whose package cannot be had (its address
// answers that nothing is there), does not verify, or is refused by the install as malformed
// (anything but the program in it) is no update either, for the rest of the run: one slip of
// the maker's must not block every game start.
//
// A check ends within the time-out as a whole, over every endpoint; the download fails only
// after the time-out without a byte. `close` (the application's quit) ends a running check
// or download at once and refuses every later one.
//
// Threads: any; checks and downloads block the calling thread. The slot's lock is held only
// to read, copy or replace it.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_update/check.h"
#include "app_update/endpoints.h"
#include "app_update/minisign.h"
#include "app_update/package.h"
#include "app_update/release.h"
#include "util/result.h"

namespace app_update {

inline constexpr const char* kCheckFirstText = "Сначала проверьте обновления";
inline constexpr const char* kUnsafeDownloadText = "Обновление предлагает небезопасный адрес загрузки";

struct UpdaterOptions {
  std::vector<std::string> endpoints;  // in the order asked; none: the channel is off
  std::string public_key;              // the Base64 text of a minisign public-key file; none: off
  // The whole check ends within it; the download fails after so long without a byte.
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
  std::filesystem::path program;       // the running program's file
  std::string current_version;
  Placeholders placeholders;           // its `current_version` is filled from the one above
  std::filesystem::path log;           // where refused offers are noted ("launcher.log"); none: nowhere
};


// The channel of the running program: the endpoint candidates for `api_url` (the built-in
// catalogue's) and the built-in default, the built-in key (a build made without one has no
// channel), the running program's file and version. A test build has no channel here (it
// never asks the maker's service); its environment gives it one through `test_channel`.
UpdaterOptions builtin_channel(std::string_view api_url);
#ifdef CUBREL_TESTING
// The channel of a test build: the candidates for `api_url` and `endpoint`, with `key` in place
// of the built-in key when given.
UpdaterOptions test_channel(std::string_view api_url, const std::string& endpoint,
                            const std::optional<std::string>& key);
#endif

class Updater {
 public:
  explicit Updater(UpdaterOptions options) : options_(std::move(options)) {}

  // Nothing: no update. Errors "Канал обновлений: …", "Проверка обновлений: …" and
  // kUnsafeDownloadText; `util::cancelled()` when `cancelled` said so or the channel closed.
  util::Result<std::optional<UpdateInfo>> check_for_update(const Cancelled& cancelled = {});

  // A copy of the slot; kCheckFirstText when it is empty.
  util::Result<Release> pending() const;

  // "Загрузка обновления: …" on failure; `util::cancelled()` once the channel is closed. A
  // package that no later try can have or verify (see `download_package`) withdraws
  // `release`: the slot lets it go, later checks pass over it, and the log says why.
  util::Result<Package> download(const Release& release);
  // Checks the package's form and writes its program beside the program, which stays as it
  // is: all that needs nothing stopped. "Установка обновления: …" on failure; a package
  // refused as malformed withdraws `release` (the one it was downloaded for) as above.
  util::Result<StagedProgram> stage(const Release& release, const Package& package,
                                    const InstallObserver& observe = {});
  // Puts the staged program in place. "Установка обновления: …" on failure.
  util::Status install(StagedProgram& staged, const InstallObserver& observe = {});

  // Removes what an interrupted install left beside the program (the start calls it, before
  // any install can run); nothing where the channel is off.
  void remove_leftovers() const;

  // Ends a running check or download and refuses every later one (the application quits).
  // Waits while the last steps run (see below).
  void close() {
    std::lock_guard last(last_steps_mutex_);
    closed_ = true;
  }
  // The install and the restart: held while they run, so a quit comes before them (and they
  // do not run) or after; an unowned lock once the channel is closed.
  std::unique_lock<std::mutex> last_steps() {
    std::unique_lock last(last_steps_mutex_);
    if (closed_) last.unlock();
    return last;
  }

  // One install at a time: an unowned lock while another install runs.
  std::unique_lock<std::mutex> claim_install() { return std::unique_lock(install_mutex_, std::try_to_lock); }

  const std::filesystem::path& program() const { return options_.program; }

 private:
  util::Result<std::optional<Release>> ask(const std::string& endpoint, std::chrono::milliseconds left,
                                           const Cancelled& cancelled) const;
  // False (and noted in the log) for an offer no install could take.
  bool installable(const Release& offered, const minisign::PublicKey& key) const;
  void withdraw(const Release& release, const std::string& why);
  // A key, endpoints and a program the user may replace.
  bool is_on() const;
  std::string trusted_comment(const Release& release) const;
  void note(const std::string& line) const;
  net::ClientConfig client() const;

  UpdaterOptions options_;
  std::atomic<bool> closed_{false};
  std::mutex last_steps_mutex_;
  std::mutex install_mutex_;
  mutable std::mutex slot_mutex_;
  std::optional<Release> slot_;
  // The signatures over the packages withdrawn (each names the package's bytes, however the
  // offer writes it).
  std::vector<minisign::Ed25519Signature> withdrawn_;
};

}  // namespace app_update
