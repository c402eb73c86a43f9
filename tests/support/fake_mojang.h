// A fake of Mojang's services on the fake-services kit: one base address serves the version
// file, jars, libraries, logging configuration, the Java-runtime list and manifest and the
// asset index and objects, all generated in Mojang's shapes and paths with their digests
// computed here; `endpoints()` points an installation at it. Faults are scripted per
// path (500s, short bodies, wrong bytes, stalls, delays).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mojang/endpoints.h"
#include "support/fake_service.h"
#include "util/json.h"
#include "versions/research_lock.h"

namespace testkit {

struct MojangShape {
  std::string version = "1.21.1";  // the Minecraft version served (a Horizon build pins "26.3")
  int libraries = 4;        // plain libraries, besides one per-system pair and one native
  int assets = 12;          // asset names
  int shared_hashes = 2;    // of them, names that repeat an earlier object's content
  size_t asset_bytes = 64;  // bytes of each object (varied a little)
  size_t jar_bytes = 4096;
  std::chrono::milliseconds latency{0};  // added to every answer
};

class FakeMojang {
 public:
  explicit FakeMojang(MojangShape shape = {});
  ~FakeMojang();

  FakeService& service() { return service_; }
  std::string base_url() const { return service_.base_url(); }
  mojang::Endpoints endpoints() const { return mojang::Endpoints::at(base_url()); }

  // The documents as served; after changing one call publish() to serve it anew.
  util::Json version_file;
  util::Json runtime_list;
  util::Json runtime_manifest;
  util::Json asset_index;
  void publish();

  // The lock matching what is served, and it written as a "research-lock.json" file.
  versions::MinecraftLock lock() const;
  void write_lock(const std::filesystem::path& file) const;

  // Replaces the bytes at a path (jars, objects, ...) without touching any digest.
  void put(const std::string& path, std::string body);
  std::string body(const std::string& path) const;
  // The next requests of a path get these replies, then the normal answer again.
  void fail_next(const std::string& path, std::vector<Reply> replies);

  std::string version_file_path() const;  // "/v1/packages/<sha1>/<version>.json"
  std::vector<std::string> object_paths() const;  // "/<hh>/<hash>", distinct
  std::string client_jar_path() const { return "/jars/client.jar"; }
  std::string runtime_manifest_path() const { return "/runtime/manifest.json"; }
  size_t file_count() const;  // every file an installation fetches

 private:
  void build(const MojangShape& shape);
  Reply answer(const Request& request);

  MojangShape shape_;
  FakeService service_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::vector<Reply>> faults_;
  std::string version_sha1_;
};

}  // namespace testkit
