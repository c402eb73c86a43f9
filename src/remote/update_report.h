// The update report of the home page (`check_updates`): the manifest's news, the release
// policy, and the launcher release when it is newer than the running launcher and offered
// over https. A fetch failure is reported inside the report, never as an error.
#pragma once

#include <string_view>

#include "remote/manifest.h"
#include "util/app_version.h"
#include "util/json.h"

namespace remote {

// True when `release` is newer than `running`. Leading lower-case "v"s are dropped, the
// rest is split at every "." and each part read as an unsigned 64-bit number ("+" allowed
// once in front; anything else, empty or overflowing reads 0); missing parts count as 0.
// So "0.6.10-beta" reads 0.6.0 and "1.0.0-rc1" reads 1.0.0. This is the order the maker's
// manifest is published for; the self-update channel compares semantic versions instead,
// so the two may disagree on pre-release suffixes.
bool is_newer_version(std::string_view release, std::string_view running = util::app_version());

// The release when the home page should offer it: an url starting "https://" exactly and
// a newer version.
bool is_offered_release(const LauncherRelease& release, std::string_view running = util::app_version());

// {launcher, news, error, policy} in that order; `policy` is {game, downloads_enabled,
// maintenance_message}. Without a manifest (no update URL, or an error) launcher and
// policy are null and news empty.
util::Json updates_report(const ManifestResult& manifest, std::string_view running = util::app_version());

}  // namespace remote
