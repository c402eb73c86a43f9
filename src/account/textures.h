// The texture cache: the account's pictures, named by the SHA-256 of their bytes, kept in
// "textures" under the data directory for every account and fetched from the account API
// ("/textures/<hash>", no credentials) when missing or spoilt. One download per picture at a
// time, and no lock held across it: a second look needing the same picture while it is on
// its way waits for that download's answer.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/session.h"
#include "util/result.h"

namespace account {

inline constexpr std::size_t kMaxTextureBytes = 24000;

class TextureCache {
 public:
  explicit TextureCache(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // The picture's bytes; nothing when no hash is given. A cached file is used while it is
  // at most 24,000 bytes and hashes to its name; otherwise it is fetched and replaced.
  // A picture verified in memory is answered even when the cache cannot keep it. A set
  // `cancelled` (polled) ends the wait and the download with `util::cancelled()`; the
  // client's own stop (the application's close) ends the download too.
  util::Result<std::optional<std::string>> fetch(Context& ctx, const std::optional<std::string>& hash,
                                                 const std::function<bool()>& cancelled = {});

  std::filesystem::path path_of(const std::string& hash) const { return dir_ / (hash + ".png"); }
  // How many callers wait now for the download of `hash` that another one started.
  int joined(const std::string& hash) const;

 private:
  struct Download {
    std::shared_future<util::Result<std::string>> answer;
    int joined = 0;
  };
  util::Result<std::string> download_once(Context& ctx, const std::string& hash,
                                          const std::function<bool()>& cancelled);

  std::filesystem::path dir_;
  mutable std::mutex downloads_mutex_;
  std::map<std::string, Download> downloads_;  // under downloads_mutex_
};

// 64 hexadecimal digits (either letter case).
bool is_texture_hash(std::string_view hash);

}  // namespace account
