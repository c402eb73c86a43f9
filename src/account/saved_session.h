// The saved session: the refresh cookie kept in the system's secret store so a sign-in
// survives a restart. One writer orders every save and delete: the caller takes a ticket
// while it holds the session lock (so tickets follow the order of session changes) and
// runs it after releasing that lock; a ticket older than the last one taken up is dropped,
// so a slow store call never undoes a newer change. While one store call runs, a newer
// ticket waits for it as the next one to run and its caller goes on at once: a store that
// keeps a call waiting (a locked keyring's prompt) holds one caller, never the next.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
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
  // Takes one line for the log ("launcher.log").
  using Note = std::function<void(const std::string& line)>;

  // `closing` (the application's close) ends a store call in flight; `note` hears of every
  // save that did not happen.
  explicit SavedSession(std::shared_ptr<platform::SecretStore> store, std::stop_token closing = {},
                        Note note = {});

  // Take while holding the session lock.
  Ticket save_ticket(std::string cookie);
  Ticket delete_ticket();

  // Runs a ticket unless a newer one was already taken up; while another call runs the store,
  // hands it over to that call and returns. Take no session lock around it. A cookie over
  // 16,384 bytes is not saved. A failed save leaves the session as it is and is noted.
  // `asking` hears when this ticket's delete asks the player to unlock the store. The outcome
  // of this ticket when this caller ran it; nothing when it was handed over or dropped.
  std::optional<util::Status> run(Ticket ticket, const std::function<void()>& asking = {});

  // The saved cookie: nothing when there is no item, or it is longer than 16,384 bytes
  // or not UTF-8. The store's copy of the bytes is zeroed.
  std::optional<std::string> read();

 private:
  util::Status execute(const Ticket& ticket, const std::function<void()>& asking);

  std::shared_ptr<platform::SecretStore> store_;
  std::stop_token closing_;
  Note note_;
  std::atomic<std::uint64_t> issued_{0};  // not under mutex_: taking a ticket never waits
  std::mutex mutex_;                      // held only between store calls
  std::uint64_t taken_ = 0;               // the newest ticket run or waiting
  std::optional<Ticket> next_;            // waits for the running call
  bool running_ = false;                  // a caller is running the store
};

}  // namespace account
