// A Secret Service of a test's own, on a private D-Bus session bus, in one of the ways a
// player's desktop leaves the launcher waiting:
// - `LockedKeyring`: gnome-keyring started without a password (no --unlock), so it holds no
//   open collection and storing makes it raise its password prompt; the system prompter that
//   would show the prompt never comes (the bus starts a stand-in that never takes its name).
// - `SilentService`: the Secret Service itself never comes (D-Bus waits to start it).
// - `PasswordKeyring`: gnome-keyring with the password `kPassword`, open from its start; its
//   prompts are gcr's own prompter on the test session's display, where a test answers them
//   as a player would.
// - `StuckPrompt`: a Secret Service of the test kit's own (stuck_secret_service) whose default
//   collection and one item are locked and whose unlock prompts never complete, not even when
//   they are dismissed.
// Nothing of it reaches the test session's bus or keyring; its processes end with it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "util/process.h"
#include "util/result.h"

namespace testkit {

class SecretBus {
 public:
  enum class Kind { LockedKeyring, SilentService, PasswordKeyring, StuckPrompt };
  static constexpr const char* kPassword = "cubrel-keyring-password";

  static util::Result<std::unique_ptr<SecretBus>> start(Kind kind);
  ~SecretBus();
  SecretBus(const SecretBus&) = delete;
  SecretBus& operator=(const SecretBus&) = delete;

  // This process's environment with the bus in place of the session's.
  std::map<std::string, std::string> environment() const;
  // Whether the bus has started the stand-in prompter or service, or the stuck service showed
  // a prompt (the call now waits on it).
  bool stand_in_asked() const;
  // Whether a prompt of the stuck service was dismissed.
  bool prompt_dismissed() const;
  // Whether gnome-keyring (or the stuck service) still runs.
  bool keyring_alive() const;
  // Locks the default collection, as the desktop does after a while or on the player's asking
  // (for `PasswordKeyring`).
  util::Status lock() const;
  // Kills gnome-keyring at once (SIGKILL), as a crash would, and waits until it is gone.
  void kill_keyring();
  // Starts gnome-keyring again on the same keyrings, unlocked with `kPassword` (for
  // `PasswordKeyring`, after `kill_keyring` or its own end).
  util::Status restart_keyring();

 private:
  SecretBus() = default;
  util::Status start_bus(Kind kind);
  util::Status start_keyring(bool unlocked);
  util::Status start_stuck_service();
  util::Status wait_for_service();  // until the service owns its name on the bus
  bool secrets_owned() const;       // whether a process holds the Secret Service's name

  TempDir dir_;
  std::string address_;
  std::shared_ptr<util::Child> bus_;
  std::shared_ptr<util::Child> keyring_;  // or the stuck service
};

}  // namespace testkit
