// The application's environment: the data directory, the built-in catalogue, the settings
// store, the catalogue source with the manifest cache, the account context with the
// account's look, the clock, the launcher's self-update channel, the services the game
// clients fetch from, the server-list pings in flight, and the close that ends every outside
// wait.
// The application builds one at start-up and passes it to what needs it; tests build their own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "account/look.h"
#include "account/session.h"
#include "app_update/updater.h"
#include "brand/brand.h"
#include "lib/catalogue.h"
#include "lib/services.h"
#include "lib/settings.h"
#include "platform/opener.h"
#include "platform/secret_store.h"
#include "remote/manifest.h"
#include "remote/server_ping.h"
#include "util/result.h"
#include "versions/research_lock.h"

namespace lib {

struct Clock {
  std::function<std::chrono::steady_clock::time_point()> steady = std::chrono::steady_clock::now;
  std::function<std::chrono::system_clock::time_point()> wall = std::chrono::system_clock::now;
};

// Hands a "file://" or "https://" URI to the desktop (the open commands' one way out).
using Opener = std::function<util::Status(const std::string& uri)>;

// The pinned Minecraft files of the Java installation.
using JavaLockSource = std::function<util::Result<versions::MinecraftLock>()>;

struct EnvOptions {
  std::filesystem::path data;
  brand::Brand builtin;
  std::shared_ptr<platform::SecretStore> secret_store;  // where the session is saved
  account::ApiClients api_clients = account::default_api_clients();
  remote::ManifestCache::Options manifest = remote::ManifestCache::default_options();
  remote::PingTimeouts ping;
  Clock clock;
  JavaLockSource java_lock = versions::java_client_lock;
  Opener opener = platform::open_uri;
  // The self-update channel; none: the running program's, for the built-in `api_url`.
  std::optional<app_update::UpdaterOptions> update;
  Services services;  // where the game clients' files come from
};

class Env {
 public:
  explicit Env(EnvOptions options);
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // The running program's: its data directory, the compiled-in catalogue and the system's
  // secret store. A test build reads its CUBREL_TEST_* overrides here, once. The error is the
  // catalogue's.
  static util::Result<std::unique_ptr<Env>> from_process();

  const std::filesystem::path& data() const { return data_; }
  const brand::Brand& builtin() const { return builtin_; }
  const SettingsStore& settings() const { return settings_; }
  Catalogue& catalogue() { return catalogue_; }
  remote::ManifestCache& manifest() { return manifest_; }
  account::Context& account() { return account_; }
  // The account's look and the texture cache, over the account context.
  account::Looks& looks() { return looks_; }
  app_update::Updater& updater() { return updater_; }
  // The server-list pings in flight (one per address) and their limits.
  remote::PingBoard& pings() { return pings_; }
  const remote::PingTimeouts& ping_timeouts() const { return ping_timeouts_; }
  const Clock& clock() const { return clock_; }
  const JavaLockSource& java_lock() const { return java_lock_; }
  const Opener& opener() const { return opener_; }
  const Services& services() const { return services_; }
  // Held by every signed-out change of the local profile folder: each one reads the folder,
  // checks it and writes it, so two at once would leave a mix of both.
  std::mutex& local_profile_mutex() { return local_profile_mutex_; }

  // The application's close: every outside wait of the environment's clients (account,
  // manifest, pictures, pings) ends once it is requested. Any thread.
  void close() { closing_.request_stop(); }
  std::stop_token closing() const { return closing_.get_token(); }

  // "launcher.log" in the data directory.
  std::filesystem::path launcher_log() const { return data_ / "launcher.log"; }

 private:
  std::stop_source closing_;  // first: the clients below carry its token
  std::filesystem::path data_;
  brand::Brand builtin_;
  Clock clock_;
  JavaLockSource java_lock_;
  Opener opener_;
  Services services_;
  SettingsStore settings_;
  remote::ManifestCache manifest_;
  Catalogue catalogue_;
  account::Context account_;
  account::Looks looks_;
  app_update::Updater updater_;
  std::mutex local_profile_mutex_;
  remote::PingTimeouts ping_timeouts_;
  remote::PingBoard pings_;
};

}  // namespace lib

// Threads: made and destroyed on the main thread, before the first command and after the last
// task. In between every accessor may be called from any thread (the commands' and the tasks'):
// the settings store keeps nothing in memory (each reader loads the file), the catalogue
// source, the manifest cache, the account context, the looks, the updater and the pings keep
// their own locks, and the rest does not change.
