/*
 * Builds the application's environment either from options a test gives or, through from_process,
 * from the running process and its test overrides. The helpers fill in what the options leave out:
 * the manifest's clock, the account context's URL source and log note, and the update channel with
 * its log file. The token of closing_ goes to the manifest and account clients, so requesting the
 * close ends their outside waits.
 */
#include "lib/env.h"

#include <fstream>

#include "lib/data_dir.h"
#include "lib/test_overrides.h"
#include "util/append_line.h"

namespace lib {

namespace {

remote::ManifestCache::Options manifest_options(remote::ManifestCache::Options options, const Clock& clock,
                                                std::stop_token closing) {
  // Only an empty `now` takes the environment's steady clock, so a test's own clock in the options
  // stays.
  if (!options.now) options.now = clock.steady;
  options.client.stop = std::move(closing);
  return options;
}

// A save of the session that did not happen is noted in `log`.
account::ContextOptions account_options(const EnvOptions& o, const brand::Brand& builtin, std::filesystem::path log,
                                        std::stop_token closing) {
  account::ContextOptions a;
  // The lambda holds a reference to the Env's own catalogue member, so it stays valid as long as
  // the Env does.
  a.api_url = [&builtin] { return builtin.api_url; };
  a.clients = o.api_clients;
  a.clients.ordinary.stop = closing;
  a.clients.stream.stop = closing;
  a.store = o.secret_store;
  a.closing = std::move(closing);
  // Every note appends one line to the log file named at construction.
  a.note = [log = std::move(log)](const std::string& line) { util::append_line(log, line); };
  return a;
}

// A test build's opener that appends each URI as a line to a file instead of opening it.
Opener opener_log(std::filesystem::path file) {
  return [file = std::move(file)](const std::string& uri) -> util::Status {
    // The file is opened anew on each call; a failed open or write leaves the stream failed after
    // the flush and turns into an Io error naming the file.
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << uri << '\n';
    out.flush();
    if (!out) return util::error(util::ErrorKind::Io, file.string() + ": запись не удалась");
    return {};
  };
}

// The given channel or the running program's; refused offers are noted in "launcher.log".
app_update::UpdaterOptions update_channel(std::optional<app_update::UpdaterOptions> given,
                                          const brand::Brand& builtin, const std::filesystem::path& data) {
  app_update::UpdaterOptions channel = given ? std::move(*given) : app_update::builtin_channel(builtin.api_url);
  // Only an empty log is replaced, so a given channel keeps its own.
  if (channel.log.empty()) channel.log = data / "launcher.log";
  return channel;
}

}  // namespace

// Members are built in declaration order, not in this list's order: closing_ comes first, so its
// token exists for manifest_ and account_, and data_, builtin_, manifest_ and account_ are ready
// before the members that read them.
Env::Env(EnvOptions options)
    : data_(std::move(options.data)),
      builtin_(std::move(options.builtin)),
      clock_(std::move(options.clock)),
      java_lock_(std::move(options.java_lock)),
      opener_(std::move(options.opener)),
      services_(std::move(options.services)),
      settings_(data_ / "settings.json", Settings::defaults(builtin_)),
      manifest_(manifest_options(std::move(options.manifest), clock_, closing_.get_token())),
      catalogue_(builtin_, manifest_),
      account_(account_options(options, builtin_, launcher_log(), closing_.get_token())),
      looks_(account_, data_),
      updater_(update_channel(std::move(options.update), builtin_, data_)),
      ping_timeouts_(std::move(options.ping)) {}

util::Result<std::unique_ptr<Env>> Env::from_process() {
  // A test build's overrides, read here once (a release build reads none).
  const auto brand_file = lib::test_override("BRAND");
  auto builtin = brand::load_builtin(brand_file ? std::optional<std::filesystem::path>(*brand_file) : std::nullopt);
  if (!builtin) return std::move(builtin).take_error();
  EnvOptions options;
  options.data = process_data_dir();
  options.builtin = std::move(builtin).value();
  options.secret_store = platform::system_secret_store(platform::secret_account(options.data));
  if (auto log = lib::test_override("OPEN_LOG")) options.opener = opener_log(*log);
#ifdef CUBREL_TESTING
  if (auto lock = lib::test_override("JAVA_LOCK")) {
    options.java_lock = [file = std::filesystem::path(*lock)] { return versions::read_lock_file(file); };
  }
  if (auto endpoint = lib::test_override("UPDATE_URL")) {
    options.update = app_update::test_channel(options.builtin.api_url, *endpoint, lib::test_override("UPDATE_KEY"));
  }
  if (auto mojang = lib::test_override("MOJANG")) options.services.mojang = mojang::Endpoints::at(*mojang);
  if (auto mirror = lib::test_override("MIRROR")) options.services.mirror_api = *mirror;
#endif
  return std::make_unique<Env>(std::move(options));
}

}  // namespace lib
