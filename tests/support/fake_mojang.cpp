/*
 * Generates every document and file in build(), keyed by URL path in one map, and publish()
 * serializes the documents, stores them under digest-named paths and fills in the digests that
 * point at them. One catch-all GET route sends each request to answer(), which first spends any
 * scripted faults for that path, then serves the stored bytes, else a 404. lock() and write_lock()
 * read back the digest publish() computed, so they match what is served only after the latest
 * publish().
 */
#include "support/fake_mojang.h"

#include <cstdlib>
#include <fstream>

#include "util/digest.h"

using util::Json;

namespace testkit {

namespace {

// Repeats the seed, the current length and a semicolon, then cuts to exactly n bytes: filler("ab",
// 5) builds "ab0;ab4;" and returns "ab0;a". Different seeds give different contents and so
// different digests.
std::string filler(const std::string& seed, size_t n) {
  std::string out;
  out.reserve(n);
  while (out.size() < n) out += seed + std::to_string(out.size()) + ";";
  out.resize(n);
  return out;
}

const char* kRuntimeListPath = "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

}  // namespace

FakeMojang::FakeMojang(MojangShape shape) : shape_(shape) {
  build(shape);
  publish();
  service_.route("GET", "/*", [this](const Request& r) { return answer(r); });
}

FakeMojang::~FakeMojang() { service_.stop(); }

Reply FakeMojang::answer(const Request& request) {
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    auto fault = faults_.find(request.path);
    // Scripted replies are consumed oldest first, one per request; once the list is empty the path
    // is served normally again.
    if (fault != faults_.end() && !fault->second.empty()) {
      reply = fault->second.front();
      fault->second.erase(fault->second.begin());
    } else if (auto it = files_.find(request.path); it != files_.end()) {
      reply = Reply::bytes(it->second);
    } else {
      reply = Reply::text("not found", 404);
    }
  }
  // The shape's latency is added on top of any delay already in a scripted reply.
  reply.delay += shape_.latency;
  return reply;
}

void FakeMojang::build(const MojangShape& shape) {
  const std::string base = service_.base_url();
  // Stores the bytes under their path and returns a download entry with SHA-1, size and full URL
  // computed from those same bytes.
  auto file = [&](const std::string& path, const std::string& bytes) {
    files_[path] = bytes;
    return Json{{"sha1", util::sha1_hex(bytes)}, {"size", bytes.size()}, {"url", base + path}};
  };
  auto library = [&](const std::string& name, const std::string& path) {
    // The body length is 500 plus the path length, so libraries differ in size as well as content.
    Json artifact = file("/libraries/" + path, filler(name, 500 + path.size()));
    artifact["path"] = path;
    return Json{{"downloads", {{"artifact", artifact}}}, {"name", name}};
  };

  Json libraries = Json::array();
  for (int i = 0; i < shape.libraries; ++i) {
    const std::string n = "lib" + std::to_string(i);
    libraries.push_back(library("com.example:" + n + ":1.0", "com/example/" + n + "/1.0/" + n + "-1.0.jar"));
  }
  Json linux_only = library("org.lwjgl:lwjgl:3.3.3:natives-linux", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar");
  linux_only["rules"] = Json::array({{{"action", "allow"}, {"os", {{"name", "linux"}}}}});
  libraries.push_back(linux_only);
  Json mac_only = library("org.lwjgl:lwjgl:3.3.3:natives-macos", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-macos.jar");
  mac_only["rules"] = Json::array({{{"action", "allow"}, {"os", {{"name", "osx"}}}}});
  libraries.push_back(mac_only);
  Json with_native = library("com.example:native:2.0", "com/example/native/2.0/native-2.0.jar");
  Json native = file("/libraries/com/example/native/2.0/native-2.0-natives-linux-64.jar", filler("native", 700));
  native["path"] = "com/example/native/2.0/native-2.0-natives-linux-64.jar";
  // Both the main artifact and the classifier jar are stored, so this one entry accounts for two
  // downloads.
  with_native["downloads"]["classifiers"] = {{"natives-linux-64", native}};
  with_native["natives"] = {{"linux", "natives-linux-${arch}"}};
  libraries.push_back(with_native);

  Json objects = Json::object();
  std::vector<std::string> bodies;
  for (int i = 0; i < shape.assets; ++i) {
    // The last `shared_hashes` assets reuse earlier bodies: with 12 assets and 2 shared, assets 10
    // and 11 take bodies[0] and bodies[1], so 12 names map to 10 distinct objects. Sizes vary as
    // asset_bytes plus i % 7, 64 to 70 bytes by default.
    const bool shared = i >= shape.assets - shape.shared_hashes && !bodies.empty();
    const std::string body = shared ? bodies[static_cast<size_t>(i) % bodies.size()]
                                    : filler("asset" + std::to_string(i), shape.asset_bytes + static_cast<size_t>(i % 7));
    if (!shared) bodies.push_back(body);
    const std::string hash = util::sha1_hex(body);
    // Objects live at "/<first two hex digits>/<hash>", so a shared body occupies one path.
    files_["/" + hash.substr(0, 2) + "/" + hash] = body;
    objects["minecraft/sounds/s" + std::to_string(i) + ".ogg"] = {{"hash", hash}, {"size", body.size()}};
  }
  asset_index = {{"objects", objects}};

  runtime_manifest = {{"files",
                       {{"bin", {{"type", "directory"}}},
                        {"bin/java",
                         {{"type", "file"},
                          {"executable", true},
                          {"downloads", {{"raw", file("/runtime/bin/java", "#!/bin/sh\necho java\n")}}}}},
                        {"lib", {{"type", "directory"}}},
                        {"lib/libjli.so",
                         {{"type", "file"},
                          {"executable", false},
                          {"downloads", {{"raw", file("/runtime/lib/libjli.so", filler("jli", 3000))}}}}},
                        {"lib/current", {{"type", "link"}, {"target", "libjli.so"}}},
                        {"legal/java.base/LICENSE", {{"type", "link"}, {"target", "../../lib/libjli.so"}}}}}};

  Json client = file(client_jar_path(), filler("client", shape.jar_bytes));
  Json server = file("/jars/server.jar", filler("server", shape.jar_bytes / 2));
  Json logging = file("/logging/client-1.12.xml", "<Configuration/>");
  logging["id"] = "client-1.12.xml";
  // assetIndex starts as an empty object, which publish() replaces with the index entry.
  version_file = {{"assetIndex", Json::object()},
                  {"assets", "17"},
                  {"downloads", {{"client", client}, {"server", server}}},
                  {"id", shape.version},
                  {"javaVersion", {{"component", "java-runtime-delta"}, {"majorVersion", 21}}},
                  {"libraries", libraries},
                  {"logging", {{"client", {{"argument", "-Dlog4j.configurationFile=${path}"}, {"file", logging}}}}},
                  {"mainClass", "net.minecraft.client.main.Main"}};
}

void FakeMojang::publish() {
  std::lock_guard lock(mutex_);
  const std::string base = service_.base_url();
  const std::string index_bytes = asset_index.dump();
  const std::string index_sha = util::sha1_hex(index_bytes);
  files_["/v1/packages/" + index_sha + "/17.json"] = index_bytes;
  // Only an object is replaced, so a test that removes assetIndex or gives it another type keeps
  // that through publish(); an object, even one filled before, is rewritten with the current index
  // digest.
  if (version_file.contains("assetIndex") && version_file["assetIndex"].is_object()) {
    version_file["assetIndex"] = {{"id", "17"},
                                  {"sha1", index_sha},
                                  {"size", index_bytes.size()},
                                  {"url", base + "/v1/packages/" + index_sha + "/17.json"}};
  }
  const std::string manifest_bytes = runtime_manifest.dump();
  files_[runtime_manifest_path()] = manifest_bytes;
  runtime_list = {{"linux",
                   {{"java-runtime-delta",
                     Json::array({{{"manifest",
                                    {{"sha1", util::sha1_hex(manifest_bytes)},
                                     {"size", manifest_bytes.size()},
                                     {"url", base + runtime_manifest_path()}}},
                                   {"version", {{"name", "21.0.7"}, {"released", "2025-04-15T00:00:00+00:00"}}}}})}}},
                  {"mac-os", {{"java-runtime-delta", Json::array()}}}};
  // The runtime list carries the manifest's digest and size, so it is rebuilt from the manifest
  // bytes stored just above.
  files_[kRuntimeListPath] = runtime_list.dump();
  const std::string version_bytes = version_file.dump();
  // The version file is serialized last, after assetIndex was filled in, so its SHA-1 and thus its
  // path cover every change above; lock() and version_file_path() use this digest.
  version_sha1_ = util::sha1_hex(version_bytes);
  files_["/v1/packages/" + version_sha1_ + "/" + shape_.version + ".json"] = version_bytes;
}

versions::MinecraftLock FakeMojang::lock() const {
  std::lock_guard lock(mutex_);
  versions::MinecraftLock l;
  l.version = shape_.version;
  l.accepted_manifest_sha1 = {version_sha1_};
  // Digests of the jars as stored now, so bytes replaced by put() show up here while the version
  // file still names the old digests.
  l.client_sha1 = util::sha1_hex(files_.at(client_jar_path()));
  l.server_sha1 = util::sha1_hex(files_.at("/jars/server.jar"));
  l.java_major = 21;
  return l;
}

void FakeMojang::write_lock(const std::filesystem::path& path) const {
  const auto l = lock();
  Json doc = {{"minecraft",
               {{"version", l.version},
                {"manifest_sha1", l.accepted_manifest_sha1.front()},
                {"client_sha1", l.client_sha1},
                {"server_sha1", l.server_sha1},
                {"java_major", l.java_major}}}};
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << doc.dump(2);
}

void FakeMojang::put(const std::string& path, std::string bytes) {
  std::lock_guard lock(mutex_);
  // Digests in the served documents stay as they were, so the new bytes no longer match them.
  files_[path] = std::move(bytes);
}

std::string FakeMojang::body(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  return it == files_.end() ? std::string() : it->second;
}

void FakeMojang::fail_next(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  // Replaces, not extends, any replies still pending for the path.
  faults_[path] = std::move(replies);
}

std::string FakeMojang::version_file_path() const {
  std::lock_guard lock(mutex_);
  return "/v1/packages/" + version_sha1_ + "/" + shape_.version + ".json";
}

std::vector<std::string> FakeMojang::object_paths() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : asset_index["objects"].items()) {
    const std::string hash = entry["hash"];
    const std::string p = "/" + hash.substr(0, 2) + "/" + hash;
    // Paths are kept distinct in first-seen order, so shared bodies count once.
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

// With the default shape this is 1 + 4 + 1 + 2 + 1 + 2 + 1 + 10 = 22; the macOS library and the
// server jar are not counted.
size_t FakeMojang::file_count() const {
  // client, plain libraries, the linux one, the native pair, logging; runtime files; index + objects
  return 1 + static_cast<size_t>(shape_.libraries) + 1 + 2 + 1 + 2 + 1 + object_paths().size();
}

}  // namespace testkit
