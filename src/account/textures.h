// The texture cache: the account's pictures, named by the SHA-256 of their bytes, kept in
// "textures" under the data directory for every account and fetched from the account API
// ("/textures/<hash>", no credentials) when missing or spoilt. One fetch per file at a
// time: a second look with the same picture waits and then reads the cache.
#pragma once

#include <filesystem>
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
  // A picture verified in memory is answered even when the cache cannot keep it.
  util::Result<std::optional<std::string>> fetch(Context& ctx, const std::optional<std::string>& hash);

  std::filesystem::path path_of(const std::string& hash) const { return dir_ / (hash + ".png"); }

 private:
  std::shared_ptr<std::mutex> lock_for(const std::string& hash);

  std::filesystem::path dir_;
  std::mutex locks_mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

// 64 hexadecimal digits (either letter case).
bool is_texture_hash(std::string_view hash);

}  // namespace account
