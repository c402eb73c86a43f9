// A fake of the release mirror on the fake-services kit: the latest-release document of
// horizon-mirror, the build archive and its "SHA256SUMS", all on one loopback base address.
// `base_url()` is the API base to hand the mirror source. Tests change the served document,
// list or archive and call publish().
#pragma once

#include <string>

#include "support/fake_service.h"
#include "util/json.h"

namespace testkit {

class FakeMirror {
 public:
  FakeMirror();
  ~FakeMirror();
  FakeMirror(const FakeMirror&) = delete;
  FakeMirror& operator=(const FakeMirror&) = delete;

  FakeService& service() { return service_; }
  std::string base_url() const { return service_.base_url(); }

  static std::string release_path();  // "/repos/<owner>/horizon-mirror/releases/latest"
  static std::string archive_path();  // "/download/<archive name>"
  static std::string sums_path();     // "/download/SHA256SUMS"

  // As served. By default: an archive of a few bytes, a list naming it with its SHA-256,
  // and a release published 2026-03-15 with both as assets.
  std::string archive;
  std::string sums;
  util::Json release;
  void publish();

  std::string archive_sha256() const;
  std::string archive_url() const { return service_.url(archive_path()); }
  std::string sums_url() const { return service_.url(sums_path()); }
  // "<sha256>  <archive name>\n" for the current archive.
  std::string sums_line() const;

 private:
  FakeService service_;
};

}  // namespace testkit
