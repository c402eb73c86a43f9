// The update manifest: news, game-release policy, newest launcher release, the published
// server list and the download switch, fetched from the built-in catalogue's update_url
// and kept in one cache of the application (a manifest for 30 s, an error for 3 s).
//
// Any thread may fetch; fetches are serialised by the fetch lock for their whole length.
// Lock order: fetch lock, then the error cache, then the manifest cache.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brand/brand.h"
#include "brand/current.h"
#include "net/http.h"
#include "util/json.h"
#include "util/result.h"

namespace remote {

struct Download {
  std::string url;
  std::string sha256;
};

struct GameRelease {
  std::string label;
  std::optional<Download> windows;
  std::optional<Download> macos_arm64;  // key "macos-arm64"
};

struct LauncherRelease {
  std::string version;  // dotted, optionally with a leading "v"
  std::string url;
  std::string notes;
};

struct News {
  std::string title;
  std::string text;
  std::string date;
  std::string tag;
  std::string url;
};

struct Manifest {
  std::optional<std::vector<brand::BrandServer>> servers;  // an empty list is not an absent one
  std::optional<LauncherRelease> launcher;
  std::optional<GameRelease> game;
  std::vector<News> news;
  std::optional<bool> downloads_enabled;  // absent counts as true
  std::string maintenance_message;
};

util::Result<Manifest> read_manifest(const util::Json& value);
// The whole text must be one manifest followed only by white space.
util::Result<Manifest> parse_manifest(std::string_view text);

util::Json to_json(const News& news);
util::Json to_json(const LauncherRelease& release);
util::Json to_json(const GameRelease& release);

inline constexpr std::uint64_t kMaxManifestBytes = 512 * 1024;

// Sets the "Cubrel/<version>" user agent of the launcher's own requests.
net::ClientConfig with_launcher_user_agent(net::ClientConfig config);

// A manifest, nothing (no update_url), or an error text.
using ManifestResult = util::Result<std::optional<Manifest>>;

class ManifestCache {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    std::function<Clock::time_point()> now;  // default: the monotonic clock
    net::ClientConfig client;                // default: connect 4 s, 8 s per wait, 12 s in all, no redirects
    std::chrono::milliseconds error_ttl{3000};
    std::chrono::milliseconds manifest_ttl{30000};
  };
  static Options default_options();

  explicit ManifestCache(Options options = default_options());

  ManifestResult fetch(const std::string& update_url);
  // Empties the cached manifest and raises the generation; the cached error stays.
  void invalidate();
  std::uint64_t generation() const { return generation_.load(); }

 private:
  util::Result<Manifest> download(const std::string& update_url);

  Options options_;
  std::mutex fetch_mutex_;
  std::atomic<std::uint64_t> generation_{0};
  std::mutex error_mutex_;
  std::optional<std::pair<util::Error, Clock::time_point>> error_;
  std::mutex manifest_mutex_;
  std::optional<std::pair<Manifest, Clock::time_point>> manifest_;
};

// What a manifest result publishes about servers, for the server choice.
brand::Published published_servers(const ManifestResult& manifest);

}  // namespace remote
