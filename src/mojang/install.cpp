/*
 * Puts a pinned Minecraft version's own files in place. install_game_files first makes sure the
 * version file on disk has one of the lock's accepted SHA-1 digests, by keeping it, copying a
 * matching twin from the reuse directory, or fetching it. It then parses that file and builds
 * items for the client jar, the allowed libraries, the logging configuration and the server jar.
 * All of them go to one fail-fast download_all. The two jars are checked against the lock's
 * digests, not the version file's, and the returned GameFiles carries the parsed file and the
 * paths that later stages use.
 */
#include "mojang/install.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "mojang/assets.h"
#include "mojang/endpoints.h"
#include "mojang/json_io.h"
#include "mojang/libraries.h"
#include "net/download.h"
#include "platform/system.h"
#include "util/atomic_write.h"
#include "util/digest.h"
#include "util/regular_file.h"
#include "util/safe_path.h"
#include "versions/paths.h"

namespace fs = std::filesystem;
using util::Json;

namespace mojang {

namespace {

// A missing digest (a file that is absent or unreadable) is never accepted. Otherwise the digest
// must equal one of the lock's listed digests exactly.
bool accepted(const std::optional<std::string>& digest, const versions::MinecraftLock& lock) {
  return digest && std::find(lock.accepted_manifest_sha1.begin(), lock.accepted_manifest_sha1.end(), *digest) !=
                       lock.accepted_manifest_sha1.end();
}

// Mojang's version files are some 30 KB: a twin many times that size is none of them.
constexpr std::size_t kMaxTwinVersionFile = 4 << 20;

// The twin's bytes when they are an accepted version file. They are read once, through
// open_regular (a pipe or device there is never opened in a way that could wait), so the
// bytes written are the bytes checked; a twin that cannot be read is passed over.
std::optional<std::string> accepted_twin(const fs::path& twin, const versions::MinecraftLock& lock) {
  util::UniqueFd fd = util::open_regular(twin);
  // Without a descriptor the twin is passed over, and the file is downloaded instead.
  if (!fd) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read error, or a running total that would pass 4 MiB, drops the twin entirely rather than
    // keeping part of it.
    if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > kMaxTwinVersionFile) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  // The digest is taken of the very bytes that are returned, so what is written is exactly what
  // was checked.
  if (!accepted(util::sha1_hex(bytes), lock)) return std::nullopt;
  return bytes;
}

// Brings the version file into place: kept, copied from the twin, or fetched.
util::Status place_version_file(const fs::path& own, const std::optional<fs::path>& twin,
                                const versions::MinecraftLock& lock, const Endpoints& at,
                                progress::Reporter& reporter) {
  util::FileDigestOptions in_place;
  in_place.follow_links = false;  // a link left there is no file of ours: it is replaced
  // A file already in place with an accepted digest is kept, and nothing more is read or written.
  if (accepted(util::file_digest(util::DigestKind::Sha1, own, in_place), lock)) return {};
  if (twin) {
    // A twin that fails any check falls through to the download.
    if (auto bytes = accepted_twin(*twin, lock)) return util::write_atomic(own, *bytes);
  }
  reporter.log("Скачиваю файл версии " + lock.version + " с серверов Mojang");
  // The first accepted digest both names the file on the server and verifies it, so the lock must
  // list at least one digest.
  const std::string& sha1 = lock.accepted_manifest_sha1.front();
  // The lock names the file's digest only, not its size.
  auto body = fetch_verified(version_file_url(at, sha1, lock.version), sha1, kMaxDocumentBytes,
                             [&] { return reporter.is_cancelled(); });
  if (!body) return std::move(body).take_error();
  return util::write_atomic(own, *body);
}

}  // namespace

util::Result<net::DownloadItem> jar_item(const Json& version_file, const char* which, const std::string& sha1,
                                         const fs::path& dest) {
  // A missing "downloads" object and a missing <which> entry end in the same error: no "url".
  const Json* downloads = member(version_file, "downloads");
  static const Json kNone;
  const Json* jar = downloads ? member(*downloads, which) : nullptr;
  const Json& entry = jar ? *jar : kNone;
  auto url = json_required_str(entry, "url");
  if (!url) return std::move(url).take_error();
  net::DownloadItem item;
  item.size = json_size(entry);
  item.url = *url;
  // The digest comes from the caller, not from the version file; the size is kept only when the
  // entry gives a non-negative integer.
  item.sha1 = sha1;
  item.path = dest;
  return item;
}

util::Result<std::optional<net::DownloadItem>> logging_item(const Json& version_file, const fs::path& mc,
                                                            const std::optional<fs::path>& reuse) {
  const Json* logging = member(version_file, "logging");
  const Json* client = logging ? member(*logging, "client") : nullptr;
  const Json* file = client ? member(*client, "file") : nullptr;
  // A version file with no logging file is not an error; the result is a success holding an empty
  // optional.
  if (!file) return std::optional<net::DownloadItem>();
  std::optional<fs::path> twin;
  if (reuse) twin = *reuse / "assets" / "log_configs";
  // The file's "id" is the relative path under log_configs, and path_item checks it before joining
  // it.
  auto item = path_item(*file, "id", mc / "assets" / "log_configs", twin);
  if (!item) return std::move(item).take_error();
  return std::optional<net::DownloadItem>(std::move(item).value());
}

std::optional<fs::path> reuse_directory(const std::string& setting, const fs::path& own) {
  std::optional<fs::path> candidate;
  // An explicit setting takes priority; the platform's usual folder is asked for only when the
  // setting is empty.
  if (!setting.empty()) candidate = fs::path(setting);
  else candidate = platform::other_minecraft_dir();
  if (!candidate) return std::nullopt;
  std::error_code ec;
  // An error while checking counts as "not a directory", so no reuse happens.
  if (!fs::is_directory(*candidate, ec)) return std::nullopt;
  // This keeps files from being reused out of the very directory being filled.
  if (*candidate == own) return std::nullopt;
  return candidate;
}

util::Result<GameFiles> install_game_files(const fs::path& data, const versions::MinecraftLock& lock,
                                           const InstallOptions& options, progress::Reporter& reporter,
                                           bool with_server) {
  const fs::path mc = versions::own_minecraft_dir(data);
  const auto reuse = reuse_directory(options.minecraft_dir, mc);
  if (reuse) reporter.log("Беру уже скачанные файлы из " + reuse->string());
  // A download_jobs of 0 is raised to 1.
  const unsigned jobs = std::max<unsigned>(options.download_jobs, 1);
  const std::string title = "Minecraft " + lock.version;
  reporter.report(progress::ProgressEvent::from_strs("minecraft", title, "Файл версии…", std::nullopt));

  const fs::path version_rel = fs::path("versions") / lock.version;
  // e.g. version "1.20" gives <mc>/versions/1.20/1.20.json, with the client jar 1.20.jar beside
  // it.
  const fs::path version_json = mc / version_rel / (lock.version + ".json");
  std::optional<fs::path> twin_json;
  if (reuse) twin_json = *reuse / version_rel / (lock.version + ".json");
  // The version file must be in place before anything else, since every other item is read from
  // it.
  if (auto placed = place_version_file(version_json, twin_json, lock, options.endpoints, reporter); !placed)
    return std::move(placed).take_error();
  auto version_file = read_json_file(version_json);
  if (!version_file) return std::move(version_file).take_error();

  std::vector<net::DownloadItem> items;
  auto client = jar_item(*version_file, "client", lock.client_sha1, mc / version_rel / (lock.version + ".jar"));
  if (!client) return std::move(client).take_error();
  // Only the client jar gets a twin here, because jar_item knows nothing of the reuse directory.
  // The server jar has none, as it lives outside the Minecraft directory.
  if (reuse) client->reuse_from = *reuse / version_rel / (lock.version + ".jar");
  items.push_back(std::move(client).value());
  auto libraries = library_items(*version_file, mc, reuse);
  if (!libraries) return std::move(libraries).take_error();
  items.insert(items.end(), libraries->begin(), libraries->end());
  auto logging = logging_item(*version_file, mc, reuse);
  if (!logging) return std::move(logging).take_error();
  if (*logging) items.push_back(std::move(**logging));
  const fs::path server_jar = data / "server-jars" / (lock.version + ".jar");
  // The server entry is parsed even when with_server is false, so a version file without a server
  // url still fails here.
  auto server = jar_item(*version_file, "server", lock.server_sha1, server_jar);
  if (!server) return std::move(server).take_error();
  items.push_back(std::move(server).value());
  if (!with_server) {
    // Items are removed by destination rather than by position, which keeps the order of the
    // others.
    std::erase_if(items, [&](const net::DownloadItem& i) { return i.path == server_jar; });
  }

  // Two items are taken off for the jars; e.g. 42 items give 40. Fewer than two give 0 instead of
  // wrapping around.
  const size_t libs = items.size() >= 2 ? items.size() - 2 : 0;
  reporter.log(title + ": игра и " + std::to_string(libs) + " библиотек");
  // fail_fast is true, so the first failed file ends the run with its error.
  auto downloaded = net::download_all(items, jobs, "minecraft", title, reporter, true);
  if (!downloaded) return std::move(downloaded).take_error();
  // The version file is moved out only after every item that reads it has been built.
  return GameFiles{mc, std::move(version_file).value(), reuse, server_jar};
}

}  // namespace mojang
