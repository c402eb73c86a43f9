// The saved session: the refresh cookie kept in the system's secret store so a sign-in
// survives a restart. One writer orders every save and delete: the caller takes a ticket
// while it holds the session lock (so tickets follow the order of session changes) and
// runs it after releasing that lock; a ticket older than the last one run is dropped, so a
// slow store call never blocks account calls and never undoes a newer change.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secret_store.h"

namespace account {

inline constexpr size_t kMaxSavedCookie = 16384;

class SavedSession {
 public:
  // A pending save (with the cookie) or delete (without).
  struct Ticket {
    std::uint64_t sequence = 0;
    std::optional<std::string> cookie;
  };

  explicit SavedSession(std::shared_ptr<platform::SecretStore> store);

  // Take while holding the session lock.
  Ticket save_ticket(std::string cookie);
  Ticket delete_ticket();

  // Runs a ticket unless a newer one already ran. Take no session lock around it.
  // A cookie over 16,384 bytes is not saved. Failures are not reported.
  void run(const Ticket& ticket);

  // The saved cookie: nothing when there is no item, or it is longer than 16,384 bytes
  // or not UTF-8. The store's copy of the bytes is zeroed.
  std::optional<std::string> read();

 private:
  std::shared_ptr<platform::SecretStore> store_;
  std::mutex mutex_;  // held across the store call: store calls never overlap
  std::atomic<std::uint64_t> issued_{0};  // not under mutex_: taking a ticket never waits
  std::uint64_t done_ = 0;
};

}  // namespace account
