/*
 * Reads, writes and queries the stored list of installed builds. read_installed_list parses and
 * validates the whole file; list_installed keeps only builds whose client file exists, newest
 * first, and find_installed picks from that result. Writes go through format_installed_list and
 * write_atomic.
 */
#include "versions/installed.h"

#include <algorithm>

#include "util/atomic_write.h"
#include "util/read_file.h"
#include "util/record_json.h"
#include "util/safe_path.h"
#include "util/unicode.h"
#include "versions/paths.h"

namespace fs = std::filesystem;
using util::Json;

namespace versions {

namespace {

util::Result<Installed> read_record(const Json& value) {
  util::RecordReader r(value, "struct Installed",
                       {"tag", "label", "source_sha256", "minecraft", "installed_at"});
  Installed rec;
  // Shape is checked before anything is read; then each of the five keys must be present, and the
  // first absent one in this order is named.
  if (auto shape = r.finish(); !shape) return std::move(shape).take_error();
  for (std::string_view name : {"tag", "label", "source_sha256", "minecraft", "installed_at"}) {
    if (!r.raw(name))
      return util::error(util::ErrorKind::BadInput, "missing field `" + std::string(name) + "`");
  }
  r.field("tag", rec.tag);
  r.field("label", rec.label);
  r.field("source_sha256", rec.source_sha256);
  r.field("minecraft", rec.minecraft);
  r.field("installed_at", rec.installed_at);
  return r.finish(rec);
}

}  // namespace

Json Installed::serialize() const {
  return Json{{"tag", tag}, {"label", label}, {"source_sha256", source_sha256},
              {"minecraft", minecraft}, {"installed_at", installed_at}};
}

Json Installed::serialize_pretty() const {
  nlohmann::json sorted = {{"tag", tag}, {"label", label}, {"source_sha256", source_sha256},
                           {"minecraft", minecraft}, {"installed_at", installed_at}};
  // nlohmann::json keeps object keys in a sorted map, so the text round trip gives the order
  // installed_at, label, minecraft, source_sha256, tag.
  return Json::parse(sorted.dump());
}

util::Result<std::vector<Installed>> read_installed_list(const fs::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return std::move(bytes).take_error();
  // UTF-8 is checked before parsing so bad text fails with its own message.
  if (!util::is_valid_utf8(*bytes))
    return util::error(util::ErrorKind::BadInput, "stream did not contain valid UTF-8");
  auto parsed = util::parse_strict(*bytes);
  if (!parsed) return std::move(parsed).take_error();
  if (!parsed->is_array())
    return util::error(util::ErrorKind::BadInput, util::invalid_type(*parsed, "a sequence"));
  std::vector<Installed> list;
  for (const Json& element : *parsed) {
    auto rec = read_record(element);
    // One unreadable record fails the whole list; only records with bad tags are skipped.
    if (!rec) return std::move(rec).take_error();
    // The tag names the build's folder, which reinstall deletes: only a plain name may stand.
    if (!util::is_plain_name(rec->tag)) continue;
    list.push_back(std::move(rec).value());
  }
  return list;
}

std::string format_installed_list(const std::vector<Installed>& list) {
  Json array = Json::array();
  for (const Installed& rec : list) array.push_back(rec.serialize());
  return util::to_pretty(array);
}

util::Status write_installed_list(const fs::path& data, const std::vector<Installed>& list) {
  return util::write_atomic(versions_json_path(data), format_installed_list(list));
}

std::vector<Installed> list_installed(const fs::path& data) {
  auto read = read_installed_list(versions_json_path(data));
  // An unreadable or missing file reads as no builds installed.
  if (!read) return {};
  std::vector<Installed> present;
  for (Installed& rec : *read) {
    std::error_code ec;
    // A filesystem error counts as absent.
    if (fs::exists(horizon_client_path(data, rec.tag), ec)) present.push_back(std::move(rec));
  }
  std::stable_sort(present.begin(), present.end(),
                   [](const Installed& a, const Installed& b) { return a.installed_at > b.installed_at; });
  return present;
}

std::optional<Installed> find_installed(const fs::path& data, std::string_view tag) {
  auto list = list_installed(data);
  for (const Installed& rec : list) {
    if (rec.tag == tag) return rec;
  }
  // Example: asking for tag b when only a (newer) and c remain returns a; an empty list gives
  // nothing.
  if (list.empty()) return std::nullopt;
  return list.front();
}

Installed java_record() {
  return Installed{std::string(kJavaTag), "Minecraft Java 1.21.1", "", std::string(kJavaVersion), 0};
}

}  // namespace versions
