#include "account/textures.h"

#include <fstream>

#include "account/api.h"
#include "util/atomic_write.h"
#include "util/digest.h"

namespace account {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The service names pictures by lowercase digests; a hash it wrote in capitals is the same.
bool hashes_to(std::string_view bytes, const std::string& hash) {
  return bytes.size() <= kMaxTextureBytes && util::sha256_hex(bytes) == lower(hash);
}

// A cached picture: its size is checked before anything is read, and no more than one byte
// past the largest picture is ever read.
std::optional<std::string> read_cached(const std::filesystem::path& file) {
  std::error_code failed;
  const auto size = std::filesystem::file_size(file, failed);
  if (failed || size > kMaxTextureBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kMaxTextureBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

util::Result<std::string> download(Context& ctx, const std::string& hash, const std::function<bool()>& cancelled) {
  auto base = api_base_url(ctx);
  if (!base) return std::move(base).take_error();
  net::Request request;
  request.url = *base + "/textures/" + hash;
  request.cancelled = cancelled;
  long status = 0;
  std::string body;
  bool too_long = false;
  net::BodySink sink;
  sink.on_head = [&](const net::Response& head) {
    status = head.status;
    return status >= 200 && status <= 299;
  };
  sink.on_data = [&](std::string_view piece) {
    const std::size_t room = kMaxTextureBytes + 1 - body.size();
    body.append(piece.substr(0, room));
    too_long = body.size() > kMaxTextureBytes;
    return !too_long;  // never read beyond 24,001 bytes
  };
  auto sent = net::stream(ctx.client(false), request, sink);
  if (!sent && sent.kind() == util::ErrorKind::Cancelled) return std::move(sent).take_error();
  if (!sent && status == 0) return util::error(util::ErrorKind::Network, "Не удалось загрузить текстуру");
  if (status < 200 || status > 299) return util::error(util::ErrorKind::Network, "Текстура недоступна");
  if (!sent) return util::error(util::ErrorKind::Network, "Ошибка загрузки текстуры");
  if (too_long || !hashes_to(body, hash))
    return util::error(util::ErrorKind::BadInput, "Контрольная сумма текстуры не совпадает");
  return body;
}

}  // namespace

bool is_texture_hash(std::string_view hash) {
  if (hash.size() != 64) return false;
  for (char c : hash) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

util::Result<std::string> TextureCache::download_once(Context& ctx, const std::string& hash,
                                                    const std::function<bool()>& cancelled) {
  const std::filesystem::path file = path_of(hash);
  using namespace std::chrono_literals;
  for (;;) {
    std::promise<util::Result<std::string>> mine;
    std::shared_future<util::Result<std::string>> running;
    {
      std::lock_guard guard(downloads_mutex_);
      if (auto it = downloads_.find(hash); it != downloads_.end()) {
        running = it->second.answer;
        ++it->second.joined;
      } else {
        downloads_.emplace(hash, Download{mine.get_future().share()});
      }
    }
    if (running.valid()) {
      while (running.wait_for(100ms) != std::future_status::ready) {
        if (cancelled && cancelled()) return util::cancelled();
      }
      auto result = running.get();
      // Another look's download given up by its own caller: this one still wants the picture.
      if (!result && result.kind() == util::ErrorKind::Cancelled && !(cancelled && cancelled())) continue;
      return result;
    }
    // A download that ended since the caller looked at the cache has left its picture there.
    util::Result<std::string> result = util::cancelled();
    if (auto cached = read_cached(file); cached && hashes_to(*cached, hash)) {
      result = std::move(*cached);
    } else {
      try {
        result = download(ctx, hash, cancelled);
      } catch (...) {
        result = util::error(util::ErrorKind::Network, "Ошибка загрузки текстуры");
      }
      // Cached while this download is still the one to join, so a look asking just after
      // finds one or the other, never neither. The bytes are verified; a cache that cannot
      // keep them only costs a download next time.
      if (result) (void)util::write_atomic(file, *result);
    }
    {
      std::lock_guard guard(downloads_mutex_);
      downloads_.erase(hash);
    }
    mine.set_value(result);
    return result;
  }
}

int TextureCache::joined(const std::string& hash) const {
  std::lock_guard guard(downloads_mutex_);
  auto it = downloads_.find(hash);
  return it == downloads_.end() ? 0 : it->second.joined;
}

util::Result<std::optional<std::string>> TextureCache::fetch(Context& ctx, const std::optional<std::string>& hash,
                                                             const std::function<bool()>& cancelled) {
  if (!hash) return std::optional<std::string>();
  if (!is_texture_hash(*hash)) return util::error(util::ErrorKind::BadInput, "Некорректная текстура");
  const std::filesystem::path file = path_of(*hash);
  if (auto cached = read_cached(file); cached && hashes_to(*cached, *hash)) return cached;
  auto bytes = download_once(ctx, *hash, cancelled);
  if (!bytes) return std::move(bytes).take_error();
  return std::optional<std::string>(std::move(bytes).value());
}

}  // namespace account
