/*
 * Builds the default mirror contents and serves them: the sums text is derived from the archive,
 * the release document lists the archive and sums URLs as assets, and publish() installs one GET
 * route for each of the three paths. Routes hold copies of the values at publish time, so later
 * edits to archive, sums or release take effect only after another publish(), which replaces the
 * earlier routes for the same paths.
 */
#include "support/fake_mirror.h"

#include <cstdlib>

#include "horizon/checksums.h"
#include "horizon/release_mirror.h"
#include "platform/horizon_names.h"
#include "util/digest.h"

using util::Json;

namespace testkit {

FakeMirror::FakeMirror() : archive("PK\x05\x06 not a real build") {
  sums = sums_line();
  release = Json{{"tag_name", "nightly"},
                 {"published_at", "2026-03-15T10:00:00Z"},
                 {"assets", Json::array({
                                {{"name", std::string(platform::kHorizonArchive)},
                                 {"browser_download_url", archive_url()}},
                                {{"name", std::string(horizon::kSumsName)}, {"browser_download_url", sums_url()}},
                            })}};
  publish();
}

FakeMirror::~FakeMirror() { service_.stop(); }

std::string FakeMirror::release_path() {
  return "/repos/" + std::string(horizon::kMirrorOwner) + "/" + std::string(horizon::kMirrorRepository) +
         "/releases/latest";
}

std::string FakeMirror::archive_path() { return "/download/" + std::string(platform::kHorizonArchive); }

std::string FakeMirror::sums_path() { return "/download/" + std::string(horizon::kSumsName); }

void FakeMirror::publish() {
  service_.route("GET", release_path(), Reply::json(release));
  service_.route("GET", archive_path(), Reply::bytes(archive));
  service_.route("GET", sums_path(), Reply::text(sums));
}

std::string FakeMirror::archive_sha256() const { return util::sha256_hex(archive); }

// One line: the digest, two spaces, the archive name and a newline.
std::string FakeMirror::sums_line() const {
  return archive_sha256() + "  " + std::string(platform::kHorizonArchive) + "\n";
}

}  // namespace testkit
