// Where the saved session's secret lives: one item per data directory in the system's
// secret store. macOS keeps it as a generic-password Keychain item; this build keeps it
// in the Secret Service through libsecret, never in a plain file.
//
// Calls block on D-Bus: make them from worker threads, never from the GTK main thread.
// Each request a call makes has a limit: a locked keyring makes the service ask the player for
// its password (or wait for a prompter that never comes), so a request that may raise that
// prompt gets longer. Whatever the service does, a request ends at most 2 s after its limit,
// and at once when the service leaves the bus (it died) or the stop token given to the call
// (the application's close) is stopped.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/result.h"

namespace platform {

// macOS: the Keychain item's service attribute (kSecAttrService) and generic-password class.
inline constexpr const char* kMacKeychainService = "ru.cubrel.launcher.session";
inline constexpr int kMacErrSecDuplicateItem = -25299;
// Linux: the Secret Service schema and the "service" attribute carry the same name.
inline constexpr const char* kSecretSchemaName = "ru.cubrel.launcher.session";
inline constexpr const char* kSecretService = "ru.cubrel.launcher.session";

// Bytes that are overwritten with zeros when they go away.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  std::string_view view() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  void wipe();

 private:
  std::string bytes_;
};

// One secret item, saved, read and deleted whole. A stop request on `stop` ends a call.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Creates or replaces the item's data; an empty value is stored as empty data. The error
  // is one Russian sentence (with the service's own text where it gave one); a stopped call
  // answers `util::cancelled()`.
  virtual util::Status save(std::string_view bytes, std::stop_token stop) = 0;
  // The item's data as stored, or nothing (no item, no store, any failure).
  virtual std::optional<SecretBytes> read(std::stop_token stop) = 0;
  // Removes the item, unlocking it first when it is locked (which may raise the prompt;
  // `asking`, when given, hears just before). A missing item is no error, and neither is a
  // store that cannot be reached (nothing of it can be read either). The error says that the
  // item stays (the unlock refused or not answered, the delete failed).
  virtual util::Status remove(std::stop_token stop, const std::function<void()>& asking = {}) = 0;
};

// The item's account attribute: lowercase hex SHA-256 of the data directory path's bytes.
std::string secret_account(const std::filesystem::path& data_dir);

// How long one request to the Secret Service may take: one that only asks the service, and
// one that waits for the player to answer its unlock prompt.
struct SecretStoreLimits {
  std::chrono::milliseconds call = std::chrono::seconds(5);
  std::chrono::milliseconds prompt = std::chrono::seconds(60);
};

// The system store's item for this account name.
std::shared_ptr<SecretStore> system_secret_store(std::string account, SecretStoreLimits limits = {});

}  // namespace platform
