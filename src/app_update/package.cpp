/*
 * Downloads a signed update package into a scratch file beside the program, checks it, and
 * installs its single program entry by rename. download_package checks the comment half of the
 * release signature before creating any file. It then streams the body into a scratch file owned
 * by Package and verifies the package half. stage_program reads that file as an archive and writes
 * the entry into a second scratch file owned by StagedProgram, and put_in_place renames that file
 * over the program. Both owners unlink their file when destroyed unless moved from or put in
 * place, so any early return cleans up.
 */
#include "app_update/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>

#include "app_update/minisign.h"
#include "archive/unpack.h"
#include "util/atomic_write.h"
#include "util/unique_fd.h"
#include "util/write_all.h"
#include "util/system_error.h"

namespace fs = std::filesystem;
using util::ErrorKind;

namespace app_update {

using util::last_error;

namespace {

// The 12 characters of a scratch name come from these 62; is_scratch_name checks names against the
// same alphabet and length.
constexpr size_t kScratchLetters = 12;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

util::Error io(const fs::path& path, const std::error_code& ec) {
  return util::error(ErrorKind::Io, util::file_error(path, ec));
}
// An error of kind BadInput marks a refusal that no later attempt can get past.
util::Error refused(const std::string& text) { return util::error(ErrorKind::BadInput, text); }

// The install reports nothing: the page shows its own words while it waits.
class Quiet : public progress::Reporter {
 public:
  // The archive copy needs a reporter; this one discards progress and never asks to stop, so an
  // install, once started, is not cancelled midway.
  void report(const progress::ProgressEvent&) override {}
  void log(std::string_view) override {}
  bool is_cancelled() const override { return false; }
};

// A new file of the update's own name pattern in `folder`, created exclusively.
struct Scratch {
  fs::path path;
  util::UniqueFd fd;
};
util::Result<Scratch> create_scratch(const fs::path& folder, mode_t mode) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::uniform_int_distribution<size_t> letter(0, kAlphabet.size() - 1);
  // O_EXCL makes an existing name fail with EEXIST, which draws a new name, for up to 16 tries;
  // any other error stops at once. O_NOFOLLOW keeps a symbolic link under the drawn name from
  // being followed.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name(kScratchPrefix);
    for (size_t i = 0; i < kScratchLetters; ++i) name += kAlphabet[letter(random)];
    fs::path path = folder / name;
    util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd) return Scratch{std::move(path), std::move(fd)};
    if (errno != EEXIST) return io(path, last_error());
  }
  return util::error(ErrorKind::Io, "не удалось создать временный файл в папке программы");
}

// A client error says the address has nothing for us and will say so again; these three
// ask to try later.
bool is_lasting(long status) { return status >= 400 && status < 500 && status != 408 && status != 425 && status != 429; }

// For example, 404 gives BadInput, while 408, 429 and any 5xx give Network, the kind that a later
// try may get past.
util::Error status_error(long status) {
  return util::error(is_lasting(status) ? ErrorKind::BadInput : ErrorKind::Network,
                     "сервер ответил кодом " + std::to_string(status));
}

// Streams the package into `out`; the body may not pass `limit` bytes.
util::Status fetch_to(const DownloadRequest& download, int out, const fs::path& target, std::uint64_t limit) {
  const std::optional<std::uint64_t> expected = download.release->size;
  std::uint64_t received = 0;
  std::optional<util::Error> failure;
  net::BodySink sink;
  // Any status other than 200 ends the transfer at the head, before a single body byte is written.
  sink.on_head = [&](const net::Response& head) {
    if (head.status != 200) failure = status_error(head.status);
    return head.status == 200;
  };
  sink.on_data = [&](std::string_view piece) {
    // The count is raised before writing, so the piece that would pass the limit is never written:
    // with a limit of 1000, pieces of 600 and 500 write 600 bytes and stop.
    received += piece.size();
    if (received > limit) {
      failure = util::error(ErrorKind::Network, "пакет больше " + std::to_string(limit) + " байт");
      return false;
    }
    if (auto ec = util::write_all(out, piece)) {
      failure = util::error(ErrorKind::Io, ec.message());
      return false;
    }
    return true;
  };
  net::Request request;
  request.url = download.release->url;
  request.cancelled = download.cancelled;
  auto response = net::stream(download.client, request, sink);
  // A reason recorded by the sink takes precedence, so the caller sees it rather than whatever the
  // stream returns after the abort.
  if (failure) return std::move(*failure);
  if (!response) return std::move(response).take_error();
  if (response->status != 200) return status_error(response->status);
  // With a known size, a short body is rejected here; a longer one has already failed in the sink,
  // because the limit then equals the size.
  if (expected && received != *expected)
    return util::error(ErrorKind::Network, "пакет обрезан: получено " + std::to_string(received) + " из " +
                                               std::to_string(*expected) + " байт");
  // The data reaches the disk before the signature is checked and the file is used.
  if (::fsync(out) != 0) return io(target, last_error());
  return {};
}

// A regular file at the top of the archive: what the program can be.
bool is_top_file(const archive::CheckedEntry& entry) {
  if (entry.is_directory() || entry.name.find('/') != std::string::npos) return false;
  // A missing mode counts as a regular file; links, devices and other file types are not taken as
  // the program.
  const std::uint32_t type = entry.unix_mode ? *entry.unix_mode & S_IFMT : 0;
  return type == 0 || type == S_IFREG;
}

// The package's one entry: the program, whatever the release named it (it is installed
// under the running program's name).
util::Result<archive::CheckedEntry> program_entry(const archive::CheckedArchive& package) {
  const auto& entries = package.entries();
  const auto program = std::find_if(entries.begin(), entries.end(), is_top_file);
  // Every entry except the first top-level regular file is refused, including a second such file:
  // entries "prog" and "notes/a.txt" fail, naming "notes/a.txt".
  for (auto entry = entries.begin(); entry != entries.end(); ++entry)
    if (entry != program) return refused("в пакете лишнее: «" + entry->name + "»; в нём должен быть только файл программы");
  // Only an archive without any top-level regular file reaches this check.
  if (program == entries.end()) return refused("в пакете нет программы");
  return *program;
}

void sync_folder(const fs::path& folder) {
  util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened or synced is ignored.
  if (fd) ::fsync(fd.get());
}

void note(const InstallObserver& observe, InstallStep step) {
  if (observe) observe(step);
}

}  // namespace

void remove_leftovers(const fs::path& program) {
  // Stepped with an error code (a range loop's step throws): a folder that cannot be read to
  // its end keeps what was not reached, and the start, which calls this, goes on.
  std::error_code ec;
  // The error code ends the loop at the first failure, and a folder that cannot be opened yields
  // no entries at all.
  for (fs::directory_iterator it(program.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_scratch_name(it->path().filename().string())) continue;
    std::error_code type_ec;
    // symlink_status does not follow links, so a link with a scratch name is removed as a link
    // while a real directory is kept; failures of unlink are ignored.
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) continue;  // not ours
    ::unlink(it->path().c_str());
  }
}

bool is_scratch_name(std::string_view name) {
  // The length check rejects a name with more or fewer than 12 characters after the prefix before
  // the alphabet is checked.
  if (!name.starts_with(kScratchPrefix) || name.size() != kScratchPrefix.size() + kScratchLetters) return false;
  name.remove_prefix(kScratchPrefix.size());
  return name.find_first_not_of(kAlphabet) == std::string_view::npos;
}

std::string release_comment(std::string_view version, std::string_view target, std::string_view arch) {
  // check_release_signature compares this text byte for byte with the signature's trusted comment,
  // so the single spaces and the order matter.
  return "cubrel " + std::string(version) + " " + std::string(target) + " " + std::string(arch);
}

// The source's path is cleared, so only one of the two objects unlinks the file.
Package::Package(Package&& other) noexcept : file_(std::move(other.file_)) { other.file_.clear(); }

Package::~Package() {
  if (!file_.empty()) ::unlink(file_.c_str());
}

util::Result<minisign::Signature> check_release_signature(const minisign::PublicKey& key,
                                                          std::string_view signature_text,
                                                          std::string_view trusted_comment) {
  auto signature = minisign::read_signature(signature_text);
  if (!signature) return signature;
  if (auto comment = minisign::verify_comment(key, *signature); !comment) return std::move(comment).take_error();
  // The comment is compared only after verify_comment has proven it came from the key, so a
  // difference here means a genuine signature for another release.
  if (signature->trusted_comment != trusted_comment)
    return refused("подпись относится к другому выпуску: «" + signature->trusted_comment + "» вместо «" +
                   std::string(trusted_comment) + "»");
  return signature;
}

util::Result<Package> download_package(const DownloadRequest& request) {
  const Release& release = *request.release;
  auto key = minisign::read_public_key(request.public_key);
  if (!key) return std::move(key).take_error();
  auto signature = check_release_signature(*key, release.signature, request.trusted_comment);
  if (!signature) return std::move(signature).take_error();

  // Leftovers are removed only after the signature passes, and before the new scratch file exists,
  // so the new file is never among them.
  remove_leftovers(request.program);
  auto scratch = create_scratch(request.program.parent_path(), 0600);
  if (!scratch) return std::move(scratch).take_error();
  Package package(scratch->path);  // removes the file on every failure below
  // A known size caps the body at exactly that size; otherwise the general ceiling applies.
  const std::uint64_t limit = release.size ? *release.size : kMaxPackageBytes;
  if (auto fetched = fetch_to(request, scratch->fd.get(), scratch->path, limit); !fetched)
    return std::move(fetched).take_error();
  // The file is read through a fresh descriptor, after fetch_to has synced the written data.
  if (auto verified = minisign::verify_file(*key, *signature, package.file()); !verified)
    return std::move(verified).take_error();
  return package;
}

util::Result<StagedProgram> stage_program(const Package& package, const fs::path& program,
                                          const InstallObserver& observe) {
  // The archive and its entry are checked before any file is created, so a refused package leaves
  // the folder unchanged.
  auto checked = archive::check_archive(package.file());
  if (!checked) return std::move(checked).take_error();
  auto entry = program_entry(*checked);
  if (!entry) return std::move(entry).take_error();

  struct stat old{};
  if (::stat(program.c_str(), &old) != 0) return io(program, last_error());
  // Only the permission bits are kept; ::stat follows a symbolic link, so the bits come from the
  // link's target.
  const mode_t mode = old.st_mode & 0777;
  auto scratch = create_scratch(program.parent_path(), mode);
  if (!scratch) return std::move(scratch).take_error();
  StagedProgram staged(scratch->path, program);  // removes the file on every failure below
  const int fd = scratch->fd.get();
  Quiet quiet;
  if (auto copied = archive::copy_entry(*checked, *entry, fd, quiet); !copied) return std::move(copied).take_error();
  // The creation mode passed through the umask; the old program's permissions are wanted.
  if (::fchmod(fd, mode) != 0) return io(scratch->path, last_error());
  note(observe, InstallStep::Written);
  // Each step is reported only after it succeeds, so an observer stopping at Written or Synced
  // finds the staged file in that state.
  if (::fsync(fd) != 0) return io(scratch->path, last_error());
  note(observe, InstallStep::Synced);
  return staged;
}

StagedProgram::StagedProgram(StagedProgram&& other) noexcept
    : file_(std::move(other.file_)), program_(std::move(other.program_)) {
  other.file_.clear();
}

StagedProgram::~StagedProgram() {
  if (!file_.empty()) ::unlink(file_.c_str());
}

util::Status StagedProgram::put_in_place(const InstallObserver& observe) {
  // A second call finds file_ empty and fails instead of renaming again.
  if (file_.empty()) return util::error(ErrorKind::Failed, "новая программа уже на месте");
  // The new file sits in the program's own folder, so rename replaces the program in one step and
  // the name never shows a partial file.
  if (::rename(file_.c_str(), program_.c_str()) != 0) return io(program_, last_error());
  // The path is cleared at once, so the destructor does not try to unlink the scratch name that no
  // longer exists.
  file_.clear();
  note(observe, InstallStep::Renamed);
  // The new program is in place; a folder that cannot be synced changes nothing of that.
  sync_folder(program_.parent_path());
  note(observe, InstallStep::FolderSynced);
  return {};
}

}  // namespace app_update
