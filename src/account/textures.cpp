#include "account/textures.h"

#include "account/api.h"
#include "util/atomic_write.h"
#include "util/digest.h"
#include "util/read_file.h"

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

util::Result<std::string> download(Context& ctx, const std::string& hash) {
  auto base = api_base_url(ctx);
  if (!base) return std::move(base).take_error();
  net::Request request;
  request.url = *base + "/textures/" + hash;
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

std::shared_ptr<std::mutex> TextureCache::lock_for(const std::string& hash) {
  std::lock_guard guard(locks_mutex_);
  std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = locks_[hash];
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    slot = lock;
  }
  return lock;
}

util::Result<std::optional<std::string>> TextureCache::fetch(Context& ctx,
                                                             const std::optional<std::string>& hash) {
  if (!hash) return std::optional<std::string>();
  if (!is_texture_hash(*hash)) return util::error(util::ErrorKind::BadInput, "Некорректная текстура");
  // Held across the cache read, the download and the cache write of this one file.
  auto lock = lock_for(*hash);
  std::lock_guard guard(*lock);
  const std::filesystem::path file = path_of(*hash);
  if (auto cached = util::read_file(file); cached && hashes_to(*cached, *hash))
    return std::optional<std::string>(std::move(cached).value());
  auto bytes = download(ctx, *hash);
  if (!bytes) return std::move(bytes).take_error();
  // The bytes are verified; a cache that cannot keep them only costs a download next time.
  (void)util::write_atomic(file, *bytes);
  return std::optional<std::string>(std::move(bytes).value());
}

}  // namespace account
