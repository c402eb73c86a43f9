/*
 * Starts a private dbus-daemon from a generated config in a temporary directory, then, by kind,
 * places a D-Bus service file and starts gnome-keyring-daemon or the stuck service with an
 * environment pointing at that bus. The bus comes first because environment() and secrets_owned()
 * need the address it prints. Readiness is polled by asking the bus whether the Secret Service
 * name has an owner, and marker files the started programs write into the directory report what
 * happened. The destructor kills the keyring process before the bus.
 */
#include "support/secret_bus.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace testkit {

namespace {

using namespace std::chrono_literals;

constexpr const char* kPrompter = "org.gnome.keyring.SystemPrompter";
constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kGcrPrompter = "/usr/libexec/gcr-prompter";

// A service file whose program marks that it was asked for, then stays on the bus without
// taking the name (a monitor), so the caller waits until D-Bus gives up; it ends with the bus.
std::string stand_in_service(const std::string& name, const std::filesystem::path& mark) {
  // Exec touches `mark` before replacing the shell with dbus-monitor, so a test can see that the
  // bus activated the name even though that name is never owned.
  return "[D-BUS Service]\nName=" + name + "\nExec=/bin/sh -c 'touch " + mark.string() +
         "; exec dbus-monitor --address \"$DBUS_STARTER_ADDRESS\" >/dev/null 2>&1'\n";
}

std::string bus_config(const std::filesystem::path& dir) {
  // Listens on a socket in `dir`, activates services from dir/services, lets any connection own
  // any name, and sets the start timeout to 600000 ms so a pending activation outlasts a test.
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:dir=" + dir.string() + "</listen><auth>EXTERNAL</auth>"
         "<servicedir>" + (dir / "services").string() + "</servicedir>"
         "<limit name=\"service_start_timeout\">600000</limit>"
         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
}

// The real prompter, which shows its prompts on the display the bus was started on.
std::string prompter_service() {
  return std::string("[D-BUS Service]\nName=") + kPrompter + "\nExec=" + kGcrPrompter + "\n";
}

}  // namespace

util::Result<std::unique_ptr<SecretBus>> SecretBus::start(Kind kind) {
  std::unique_ptr<SecretBus> bus(new SecretBus());
  // Any failing step returns its error, and the unique_ptr then destroys the partly started bus,
  // killing whatever was spawned.
  if (auto up = bus->start_bus(kind); !up) return std::move(up).take_error();
  if (kind == Kind::StuckPrompt) {
    if (auto up = bus->start_stuck_service(); !up) return std::move(up).take_error();
  } else if (kind != Kind::SilentService) {
    if (auto up = bus->start_keyring(kind == Kind::PasswordKeyring); !up) return std::move(up).take_error();
  }
  return bus;
}

util::Status SecretBus::start_bus(Kind kind) {
  std::filesystem::create_directories(dir_ / "services");
  // PasswordKeyring needs gcr-prompter installed; without it start returns an error before any
  // process is spawned.
  if (kind == Kind::PasswordKeyring) {
    if (!std::filesystem::exists(kGcrPrompter)) return util::error(util::ErrorKind::Failed, "no gcr-prompter here");
    write_file(dir_ / "services" / (std::string(kPrompter) + ".service"), prompter_service());
  } else if (kind != Kind::StuckPrompt) {
    // This branch serves LockedKeyring, which gets the prompter name, and SilentService, which
    // gets the Secret Service name itself; StuckPrompt gets no service file.
    const char* name = kind == Kind::LockedKeyring ? kPrompter : kSecrets;
    write_file(dir_ / "services" / (std::string(name) + ".service"), stand_in_service(name, dir_ / "stand-in-asked"));
  }
  write_file(dir_ / "bus.conf", bus_config(dir_.path()));
  util::SpawnOptions o;
  // --print-address=1 writes the bus address, ended by a newline, to the piped standard output.
  o.argv = {"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--print-address=1"};
  o.out = util::Stdio::Pipe;
  auto child = util::Child::spawn(o);
  if (!child) return std::move(child).take_error();
  bus_ = *child;
  util::UniqueFd out = bus_->take_stdout();
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') address_ += c;
  // The address is read a byte at a time up to the first newline; end of output with nothing read
  // means the daemon printed no address.
  if (address_.empty()) return util::error(util::ErrorKind::Failed, "dbus-daemon printed no address");
  return {};
}

util::Status SecretBus::start_keyring(bool unlocked) {
  const auto run = dir_ / "run";
  // The mode is set to 0700 after creation because XDG_RUNTIME_DIR must be owner-only under the
  // XDG base directory rules.
  std::filesystem::create_directories(run);
  ::chmod(run.c_str(), 0700);
  util::SpawnOptions o;
  o.argv = {"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets"};
  // With --unlock it reads the password of a new login keyring from its input, to its end.
  if (unlocked) {
    o.argv.push_back("--unlock");
    o.in = util::Stdio::Pipe;
  }
  // XDG_DATA_HOME, XDG_RUNTIME_DIR and HOME all point into the temporary directory, so
  // restart_keyring finds the same keyrings again.
  o.env = environment();
  (*o.env)["XDG_DATA_HOME"] = (dir_ / "data").string();
  (*o.env)["XDG_RUNTIME_DIR"] = run.string();
  (*o.env)["HOME"] = dir_.path().string();
  auto child = util::Child::spawn(o);
  if (!child) return std::move(child).take_error();
  keyring_ = *child;
  if (unlocked) {
    util::UniqueFd in = keyring_->take_stdin();
    const std::string password = kPassword;
    // The password is written without a newline; the daemon reads up to the end of its input.
    if (::write(in.get(), password.data(), password.size()) != ssize_t(password.size()))
      return util::error(util::ErrorKind::Failed, "gnome-keyring did not take its password");
  }
  return wait_for_service();
}

util::Status SecretBus::start_stuck_service() {
  util::SpawnOptions o;
  // The temporary directory is its only argument; stand_in_asked and prompt_dismissed look for
  // marker files there.
  o.argv = {CUBREL_STUCK_SECRET_SERVICE, dir_.path().string()};
  o.env = environment();
  auto child = util::Child::spawn(o);
  if (!child) return std::move(child).take_error();
  keyring_ = *child;
  return wait_for_service();
}

util::Status SecretBus::wait_for_service() {
  // Polls every 50 ms for up to 60 s, and gives up early if the started process has exited, so a
  // crashed daemon fails at once instead of after the full minute.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end && keyring_alive()) {
    if (secrets_owned()) return {};
    std::this_thread::sleep_for(50ms);
  }
  return util::error(util::ErrorKind::Failed,
                     "the Secret Service did not come up on the test's bus");
}

bool SecretBus::secrets_owned() const {
  // Runs dbus-send and greps its reply for true; a failed spawn, a nonzero exit or a name without
  // owner all read as not owned.
  auto asked = util::run_quiet({"/bin/sh", "-c",
                                "dbus-send --bus='" + address_ +
                                    "' --print-reply --dest=org.freedesktop.DBus / "
                                    "org.freedesktop.DBus.NameHasOwner string:" +
                                    kSecrets + " | grep -q true"});
  return asked && asked->success();
}

SecretBus::~SecretBus() {
  if (keyring_) {
    // The keyring or stuck service is killed first, then the bus.
    keyring_->kill();
    keyring_->wait();
  }
  if (bus_) {
    bus_->kill();  // the stand-ins on it end with it
    bus_->wait();
  }
}

std::map<std::string, std::string> SecretBus::environment() const {
  auto env = util::current_environment();
  env["DBUS_SESSION_BUS_ADDRESS"] = address_;
  env.erase("DISPLAY");  // nothing may show a window
  return env;
}

void SecretBus::kill_keyring() {
  if (!keyring_) return;
  keyring_->kill();
  keyring_->wait();
}

util::Status SecretBus::restart_keyring() {
  kill_keyring();
  // The bus lets the name go once it has seen the old one leave.
  const auto end = std::chrono::steady_clock::now() + 60s;
  // Polls at 50 ms for at most 60 s, so the new daemon does not start while the dead one's name is
  // still held.
  while (secrets_owned()) {
    if (std::chrono::steady_clock::now() >= end)
      return util::error(util::ErrorKind::Failed, "the killed keyring kept its name");
    std::this_thread::sleep_for(50ms);
  }
  // Always starts unlocked with kPassword, whatever kind the bus was started as.
  return start_keyring(true);
}

bool SecretBus::stand_in_asked() const { return std::filesystem::exists(dir_ / "stand-in-asked"); }

bool SecretBus::prompt_dismissed() const {
  return std::filesystem::exists(dir_ / "dismissed");
}

// True only while a process was started and has not yet exited.
bool SecretBus::keyring_alive() const { return keyring_ && !keyring_->try_wait(); }

util::Status SecretBus::lock() const {
  // Calls the Secret Service Lock method on the login collection through gdbus; a failed spawn
  // returns that error, and a nonzero gdbus exit becomes Failed.
  auto locked = util::run_quiet({"/usr/bin/gdbus", "call", "--address", address_, "--dest", kSecrets, "--object-path",
                                 "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                                 "['/org/freedesktop/secrets/collection/login']"});
  if (!locked) return std::move(locked).take_error();
  if (!locked->success()) return util::error(util::ErrorKind::Failed, "the keyring refused to lock");
  return {};
}

}  // namespace testkit
