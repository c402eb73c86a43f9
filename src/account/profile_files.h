// The local profile: the folder of one player's look ("profile" under the data directory
// while signed out, "profile/accounts/<id>" for a signed-in account) and its three files,
// "profile.json", "skin.png" and "cape.png". Every operation takes the folder, chosen once
// by its caller, so the steps of one command never straddle a sign-in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace account {

// The folder for `user_id` (0: signed out). Reading never creates it.
std::filesystem::path profile_dir(const std::filesystem::path& data, std::uint64_t user_id);
std::filesystem::path profile_meta_path(const std::filesystem::path& dir);
std::filesystem::path profile_skin_path(const std::filesystem::path& dir);
std::filesystem::path profile_cape_path(const std::filesystem::path& dir);

// The record in "profile.json".
struct ProfileMeta {
  std::uint64_t revision = 0;
  std::string model;                     // "slim"; anything else means classic
  std::optional<std::string> cape_code;  // the cape style, none for no style
};

// "profile.json" text: an object whose keys may be missing (other keys are ignored);
// anything else, a revision that is not a non-negative integer among it, is no meta.
std::optional<ProfileMeta> parse_profile_meta(std::string_view text);
std::string profile_meta_json(const ProfileMeta& meta);

// A missing or unreadable file, or one that is not a meta, is no meta.
std::optional<ProfileMeta> read_profile_meta(const std::filesystem::path& dir);
util::Status write_profile_meta(const std::filesystem::path& dir, const ProfileMeta& meta);

// "slim" when the meta says exactly that, else "classic".
std::string local_skin_model(const std::optional<ProfileMeta>& meta);

// The answer of `get_profile`: revision, model, skin and cape as PNG data URLs (null when
// unreadable) and the cape style. Never fails.
util::Json load_local_profile(const std::filesystem::path& dir);

// Replaces one field of the meta (a missing meta starts empty); the rest stays.
util::Status set_local_skin_model(const std::filesystem::path& dir, std::string_view model);
util::Status set_profile_cape_code(const std::filesystem::path& dir, std::optional<std::string> style);

// "skin": removes "skin.png"; "cape": clears the cape style, then removes "cape.png".
// Another `which`: "Неизвестный файл". A file already gone is no error.
util::Status clear_local_profile_file(const std::filesystem::path& dir, std::string_view which);

// Removes a file; a missing one is no error, other failures read as the system's text.
util::Status remove_profile_file(const std::filesystem::path& path);

}  // namespace account
