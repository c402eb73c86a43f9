/*
 * Runs the real minisign program from PATH to make a password-free key pair in a TempDir and to
 * sign files. It builds update package zips with ZipWriter and offers them through a FakeService.
 * A test makes keys, writes and signs a package, publishes it, then offers a release_json with its
 * URL and signature.
 */
#include "support/update_kit.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "app_update/package.h"
#include "support/zip_maker.h"
#include "util/encoding.h"
#include "util/process.h"

namespace testkit {

namespace {

void run_minisign(std::vector<std::string> args) {
  // The program goes first, so args[1] in the error is the first option; a sign call fails as
  // "minisign failed: -S".
  args.insert(args.begin(), minisign_program());
  auto status = util::run_quiet(args);
  // Both a failure to run and a non-success exit throw.
  if (!status.ok() || !status->success()) throw std::runtime_error("minisign failed: " + args[1]);
}

}  // namespace

std::string minisign_program() {
  // PATH is split on ':' and the first executable match wins; without PATH only /usr/bin is
  // searched.
  std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir) / "minisign";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  // Used when nothing on PATH matches; running it then fails in run_minisign.
  return "/usr/bin/minisign";
}

UpdateKeys::UpdateKeys() {
  // -G makes the pair and -W leaves the secret key without a password, so signing never prompts.
  run_minisign({"-G", "-W", "-p", (dir_ / "pub").string(), "-s", (dir_ / "sec").string()});
}

// The whole key file is encoded, both lines included.
std::string UpdateKeys::configured_key() const { return util::base64_encode(slurp(dir_ / "pub")); }

std::string UpdateKeys::sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy) const {
  // Every call writes the same file, so only the newest signature stays on disk.
  const std::filesystem::path sig = dir_ / "last.minisig";
  std::vector<std::string> args = {"-S", "-s", (dir_ / "sec").string(), "-m", file.string(), "-x", sig.string(),
                                   "-t", trusted_comment};
  // -l goes right after -S, giving the legacy signature.
  if (legacy) args.insert(args.begin() + 1, "-l");
  run_minisign(args);
  return slurp(sig);
}

std::string release_comment(const std::string& version) {
  return app_update::release_comment(version, "linux", "x86_64");
}

void write_package(const std::filesystem::path& path, const std::string& program) {
  ZipWriter zip(path);
  zip.add_file("cubrel", program, 0100755);
  zip.close();
}

UpdateService::UpdateService() { offer_reply(Reply::text("", 204)); }

std::string UpdateService::endpoint() const {
  // The placeholders stay literal; the client fills them in.
  return http_.url("/update/{{target}}/{{arch}}/{{current_version}}");
}

std::string UpdateService::publish(const std::string& name, const std::filesystem::path& file) {
  // The file is read now, so later changes to it are not served.
  http_.route("GET", "/pkg/" + name, Reply::bytes(slurp(file)));
  return http_.url("/pkg/" + name);
}

void UpdateService::offer(const util::Json& release) { offer_reply(Reply::json(release)); }

void UpdateService::offer_reply(Reply reply) { http_.route("GET", "/update/*", std::move(reply)); }

// The signature text is sent Base64-encoded, matching configured_key's encoding of the public key.
util::Json release_json(const std::string& version, const std::string& url, const std::string& signature) {
  return util::Json{{"version", version},
                    {"notes", "Что нового"},
                    {"published_at", "2026-12-01T09:30:00Z"},
                    {"url", url},
                    {"signature", util::base64_encode(signature)}};
}

}  // namespace testkit
