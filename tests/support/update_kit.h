// What the self-update tests share: a minisign key pair made at run time by the real
// `minisign` program (no secret key is ever kept), update packages as real zips, and an
// update service on loopback that offers one release and serves its package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace testkit {

// The path of the `minisign` program on PATH.
std::string minisign_program();

class UpdateKeys {
 public:
  UpdateKeys();  // a new key pair without a password

  // The public key as the configuration holds it: the Base64 of the two-line key file.
  std::string configured_key() const;
  // Signs `file` ("ED", or the legacy "Ed") with the trusted comment of a release;
  // the signature file's text.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const;

 private:
  TempDir dir_;
};

// The trusted comment of the release `version` for the channels of the tests, which take
// "linux" and "x86_64" as this computer's names: "cubrel <version> linux x86_64".
std::string release_comment(const std::string& version);

// A package zip at `path` holding only the program "cubrel" (mode 0755) with `program` as
// its bytes.
void write_package(const std::filesystem::path& path, const std::string& program);

// A loopback update service: GET /update/... answers `reply` (settable), GET /pkg/<name>
// serves the files put with `publish`.
class UpdateService {
 public:
  UpdateService();
  // The endpoint with the placeholders, as the channel is configured.
  std::string endpoint() const;
  // Publishes `file` under /pkg/<name>; its download address.
  std::string publish(const std::string& name, const std::filesystem::path& file);
  // The release the endpoint offers now.
  void offer(const util::Json& release);
  void offer_reply(Reply reply);

  FakeService& http() { return http_; }

 private:
  FakeService http_;
};

// A release document for `version` and a package at `url` with its signature text.
util::Json release_json(const std::string& version, const std::string& url, const std::string& signature);

}  // namespace testkit
