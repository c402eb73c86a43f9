#include "java/runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <set>

#include "mojang/endpoints.h"
#include "mojang/json_io.h"
#include "net/download.h"
#include "platform/system.h"
#include "util/atomic_write.h"
#include "util/digest.h"
#include "util/encoding.h"
#include "util/regular_file.h"
#include "util/safe_path.h"
#include "util/system_error.h"
#include "util/write_all.h"

namespace fs = std::filesystem;
using mojang::json_required_str;
using mojang::member;
using util::Json;

namespace java {

namespace {

constexpr const char* kMarker = ".cubrel-ok";

std::vector<std::string> sorted_keys(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string unsafe_link(std::string_view path) {
  return "Небезопасная ссылка " + util::quoted(path) + " в манифесте Java";
}

// An entry at the marker's name, or below it, would let the manifest decide what the marker
// is (a link to one of the runtime's files, say, which may be another launcher's).
bool takes_marker_name(const fs::path& rel) { return !rel.empty() && *rel.begin() == kMarker; }

// Whatever stands at the marker's name: only a regular file is the marker.
bool marker_present(const fs::path& runtime) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(runtime / kMarker, ec));
}

// True when a proper prefix of `rel` is a link entry of the manifest.
bool runs_through_link(const fs::path& rel, const std::set<fs::path>& links) {
  fs::path prefix;
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    if (std::next(it) == rel.end()) break;
    prefix /= *it;
    if (links.count(prefix)) return true;
  }
  return false;
}

// True when a directory between the runtime directory and `rel` is a symbolic link on disk
// (left by an earlier run or planted), so a write would land outside.
bool parent_is_link(const fs::path& runtime, const fs::path& rel) {
  fs::path at = runtime;
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    if (std::next(it) == rel.end()) break;
    at /= *it;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return true;
  }
  return false;
}

util::Status make_link(const fs::path& runtime, const std::string& path, const std::string& target) {
  if (!is_safe_link_target(path, target) || parent_is_link(runtime, fs::path(path)))
    return util::error(util::ErrorKind::BadInput, unsafe_link(path));
  const fs::path at = runtime / path;
  std::error_code ec;
  fs::remove(at, ec);
  fs::create_directories(at.parent_path(), ec);
  if (ec) return util::error(util::ErrorKind::Io, ec.message());
  if (::symlink(target.c_str(), at.c_str()) != 0)
    return util::error(
        util::ErrorKind::Io,
        at.string() + ": " + std::error_code(errno, std::generic_category()).message());
  return {};
}

// As many links as the system follows in one lookup before it gives up (ELOOP).
constexpr int kMaxLinksFollowed = 40;

// Whether `rel`, a path below the runtime directory, stays inside it when every symbolic
// link on the way (those just made and any an earlier run left) is followed as the system
// follows it: no step may climb above the directory. Each link's own target passes the
// lexical rule, yet a chain may not: with "d/up" a link to "..", the target "d/up/.." is
// the directory's parent.
bool resolves_inside(const fs::path& runtime, std::string_view rel) {
  std::vector<std::string> at;  // where the walk is, below the runtime directory
  std::deque<std::string> ahead;
  for (std::string_view piece : util::path_components(rel)) ahead.emplace_back(piece);
  int followed = 0;
  while (!ahead.empty()) {
    std::string piece = std::move(ahead.front());
    ahead.pop_front();
    if (piece == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(piece));
    fs::path here = runtime;
    for (const std::string& part : at) here /= part;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(here, ec))) continue;  // a folder, a file or nothing yet
    const std::string target = fs::read_symlink(here, ec).string();
    if (ec || target.starts_with('/') || ++followed > kMaxLinksFollowed) return false;
    at.pop_back();
    const auto pieces = util::path_components(target);
    ahead.insert(ahead.begin(), pieces.begin(), pieces.end());
  }
  return true;
}

// Makes the links in order, then looks at each one made again through all of them: every one
// that leads out of the runtime directory is removed, and the first fails the stage (unless
// making a later one failed first: its error stands).
util::Status make_links(const fs::path& runtime, const std::vector<std::pair<std::string, std::string>>& links) {
  util::Status made;
  std::size_t count = 0;
  while (made && count < links.size()) {
    made = make_link(runtime, links[count].first, links[count].second);
    if (made) ++count;
  }
  std::optional<std::string> first_out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& path = links[i].first;
    if (resolves_inside(runtime, path)) continue;
    std::error_code ec;
    fs::remove(runtime / path, ec);
    if (!first_out) first_out = path;
  }
  if (!made) return made;
  if (first_out) return util::error(util::ErrorKind::BadInput, unsafe_link(*first_out));
  return {};
}

util::Status system_status(const std::error_code& ec) { return util::error(util::ErrorKind::Io, ec.message()); }

// Puts a private copy of `path` in its place, mode 0o755, once the copy's SHA-1 is `sha1`
// (the file was checked before, but another name of it may have changed it since).
util::Status replace_with_private_copy(const fs::path& path, std::string_view sha1) {
  util::UniqueFd from = util::open_regular(path, false);
  if (!from) return system_status(util::last_error());
  const fs::path partial = util::partial_path(path);
  util::UniqueFd to = util::create_partial(partial);
  if (!to) return system_status(util::last_error());
  const auto failed = [&](util::Status status) {
    to.reset();
    std::error_code ignored;
    fs::remove(partial, ignored);
    return status;
  };
  util::Digest digest(util::DigestKind::Sha1);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(from.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(system_status(util::last_error()));
    if (n == 0) break;
    const std::string_view piece(buffer.data(), static_cast<size_t>(n));
    digest.update(piece);
    if (auto ec = util::write_all(to.get(), piece)) return failed(system_status(ec));
  }
  const std::string got = digest.hex();
  if (got != sha1) return failed(util::error(util::ErrorKind::Io, "sha1 " + got + ", ждали " + std::string(sha1)));
  if (::fchmod(to.get(), 0755) != 0 || ::close(to.release()) != 0) return failed(system_status(util::last_error()));
  if (auto ec = util::rename_with_retry(partial, path)) return failed(system_status(ec));
  return {};
}

}  // namespace

util::Result<RuntimeBuild> runtime_build(const Json& list, std::string_view component) {
  const std::string platform_key(platform::kJavaRuntimePlatform);
  const Json* by_platform = member(list, platform_key);
  const Json* builds = by_platform ? member(*by_platform, component) : nullptr;
  if (!builds || !builds->is_array() || builds->empty())
    return util::error(util::ErrorKind::BadInput,
                       "У Mojang нет " + std::string(component) + " для " + platform_key);
  const Json& build = builds->front();
  static const Json kNone;
  const Json* manifest_ref = member(build, "manifest");
  auto url = json_required_str(manifest_ref ? *manifest_ref : kNone, "url");
  if (!url) return std::move(url).take_error();
  auto sha1 = json_required_str(manifest_ref ? *manifest_ref : kNone, "sha1");
  if (!sha1) return std::move(sha1).take_error();
  const Json* version = member(build, "version");
  const Json* name = version ? member(*version, "name") : nullptr;
  std::string version_name = name && name->is_string() ? name->get<std::string>() : std::string(component);
  return RuntimeBuild{std::move(url).value(), std::move(sha1).value(),
                      manifest_ref ? mojang::json_size(*manifest_ref) : std::nullopt, std::move(version_name)};
}

util::Result<RuntimePlan> plan_runtime_files(const Json& manifest, const fs::path& runtime, const fs::path& sub,
                                             const std::optional<fs::path>& reuse) {
  const Json* found = member(manifest, "files");
  if (!found || !found->is_object())
    return util::error(util::ErrorKind::BadInput, "В манифесте Java нет файлов");
  const Json& files = *found;
  std::set<fs::path> link_paths;
  for (auto it = files.begin(); it != files.end(); ++it) {
    const Json* type = member(*it, "type");
    if (type && type->is_string() && type->get<std::string>() == "link") link_paths.insert(fs::path(it.key()));
  }
  RuntimePlan plan;
  for (const std::string& key : sorted_keys(files)) {
    const Json& entry = files[key];
    const Json* type_value = member(entry, "type");
    const std::string type = type_value && type_value->is_string() ? type_value->get<std::string>() : "";
    if (type != "link" && type != "file") continue;
    auto rel = util::is_safe_relative_path(key);
    if (!rel) return std::move(rel).take_error();
    if (takes_marker_name(*rel))
      return util::error(util::ErrorKind::BadInput,
                         "Путь " + util::quoted(key) + " в манифесте Java занят меткой установки");
    if (runs_through_link(*rel, link_paths) || parent_is_link(runtime, *rel))
      return util::error(util::ErrorKind::BadInput, unsafe_link(key));
    if (type == "link") {
      auto target = json_required_str(entry, "target");
      if (!target) return std::move(target).take_error();
      plan.links.emplace_back(key, *target);
      continue;
    }
    static const Json kNone;
    const Json* downloads = member(entry, "downloads");
    const Json* raw = downloads ? member(*downloads, "raw") : nullptr;
    const Json& r = raw ? *raw : kNone;
    auto url = json_required_str(r, "url");
    if (!url) return std::move(url).take_error();
    auto sha1 = json_required_str(r, "sha1");
    if (!sha1) return std::move(sha1).take_error();
    net::DownloadItem item;
    item.size = mojang::json_size(r);
    item.url = *url;
    item.sha1 = *sha1;
    item.path = runtime / *rel;
    item.reuse_from = reuse_runtime_path(reuse, sub, *rel);
    plan.files.push_back(std::move(item));
    if (const Json* exe = member(entry, "executable"); exe && exe->is_boolean() && exe->get<bool>())
      plan.executables.emplace_back(key, *sha1);
  }
  return plan;
}

std::string runtime_component(const Json& version_file) {
  const Json* jv = member(version_file, "javaVersion");
  const Json* component = jv ? member(*jv, "component") : nullptr;
  return component && component->is_string() ? component->get<std::string>() : "java-runtime-epsilon";
}

fs::path runtime_dir(const fs::path& mc, std::string_view component) {
  return mc / "runtime" / component / platform::kJavaRuntimePlatform / component;
}

std::optional<fs::path> java_executable(const fs::path& runtime) {
  for (const fs::path& home : {runtime, runtime / "jre.bundle" / "Contents" / "Home"}) {
    std::error_code ec;
    if (fs::exists(home / "bin" / "java", ec)) return home;
  }
  return std::nullopt;
}

bool is_safe_link_target(std::string_view link_path, std::string_view target) {
  if (!target.empty() && (target.front() == '/' || target.find('\\') != std::string_view::npos)) return false;
  // Components counted as the safe path check counts them: "a/./b" is two deep, not three.
  const std::size_t components = util::path_components(link_path).size();
  std::size_t depth = components > 0 ? components - 1 : 0;
  for (std::string_view piece : util::path_components(target)) {
    if (piece != "..") {
      ++depth;
    } else if (depth == 0) {
      return false;
    } else {
      --depth;
    }
  }
  return true;
}

std::optional<fs::path> reuse_runtime_path(const std::optional<fs::path>& reuse, const fs::path& sub,
                                           const fs::path& file) {
  if (!reuse) return std::nullopt;
  return *reuse / "runtime" / sub / file;
}

util::Status make_executable(const fs::path& path, std::string_view sha1) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return system_status(util::last_error());
  if ((st.st_mode & 07777) == 0755) return {};
  // Another name of the file (a twin in another launcher's folder) or another account's file.
  if (!S_ISREG(st.st_mode)) return system_status(std::make_error_code(std::errc::invalid_argument));  // changed since it was checked
  if (st.st_nlink > 1 || st.st_uid != ::geteuid()) return replace_with_private_copy(path, sha1);
  if (::chmod(path.c_str(), 0755) != 0) return system_status(util::last_error());
  return {};
}

util::Result<fs::path> install_runtime(const RuntimeInputs& in, progress::Reporter& reporter) {
  const std::string component = runtime_component(in.version_file);
  reporter.log("Нужна Java " + std::to_string(in.java_major) + " (" + component + ")");
  const fs::path runtime = runtime_dir(in.minecraft, component);
  if (marker_present(runtime)) {
    if (auto home = java_executable(runtime)) return *home;
  }
  reporter.report(progress::ProgressEvent::from_strs("java", "Java", "Список сборок Java от Mojang…", std::nullopt));
  auto cancelled = [&] { return reporter.is_cancelled(); };
  auto list = mojang::get_json(mojang::runtime_list_url(in.at), mojang::kMaxDocumentBytes, cancelled);
  if (!list) return std::move(list).take_error();
  auto build = runtime_build(*list, component);
  if (!build) return std::move(build).take_error();
  auto body = mojang::fetch_verified(build->manifest_url, build->manifest_sha1,
                                     mojang::document_cap(build->manifest_size), cancelled);
  if (!body) return std::move(body).take_error();
  auto manifest = mojang::manifest_context_error(component, *body);
  if (!manifest) return std::move(manifest).take_error();
  const std::string& version_name = build->version_name;

  const fs::path sub = fs::path(component) / platform::kJavaRuntimePlatform / component;
  auto plan = plan_runtime_files(*manifest, runtime, sub, in.reuse);
  if (!plan) return std::move(plan).take_error();

  reporter.log("Java " + version_name + " от Mojang: " + std::to_string(plan->files.size()) + " файлов");
  auto downloaded = net::download_all(plan->files, in.jobs, "java", "Java " + version_name, reporter, true);
  if (!downloaded) return std::move(downloaded).take_error();
  for (const auto& [path, sha1] : plan->executables) {
    if (auto made = make_executable(runtime / path, sha1); !made)
      return util::error(made.kind(), path + ": " + made.error());
  }
  if (auto made = make_links(runtime, plan->links); !made) return std::move(made).take_error();
  auto home = java_executable(runtime);
  if (!home)
    return util::error(util::ErrorKind::Io,
                       "После установки Java в " + runtime.string() + " нет bin/java");
  // Replaces whatever is at the name (a link there is replaced, never written through); a
  // failure only means the next run checks the files again.
  (void)util::write_atomic(runtime / kMarker, version_name);
  return *home;
}

}  // namespace java
