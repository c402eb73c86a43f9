// An in-memory secret store for the account flow tests, with a log of its calls and an
// optional gate that holds every save (a stalled Secret Service) until it opens or the call
// is stopped.
#pragma once

#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/secret_store.h"
#include "support/fake_service.h"

namespace testkit {

class MemoryStore : public platform::SecretStore {
 public:
  util::Status save(std::string_view bytes, std::stop_token stop) override {
    // Held as a store waiting for its prompt: until the gate opens or the call is stopped.
    if (hold_saves) hold_saves->wait(stop);
    std::lock_guard lock(mutex_);
    calls_.push_back("save " + std::string(bytes));
    if (stop.stop_requested()) return util::cancelled();
    if (fail_saves) return util::error(util::ErrorKind::Io, "no store");
    item_ = std::string(bytes);
    return {};
  }
  std::optional<platform::SecretBytes> read(std::stop_token) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("read");
    if (!item_) return std::nullopt;
    return platform::SecretBytes(*item_);
  }
  util::Status remove(std::stop_token, const std::function<void()>& asking) override {
    if (lock_removes && asking) asking();
    std::lock_guard lock(mutex_);
    calls_.push_back("remove");
    // A keyring whose unlock the player refused keeps the item.
    if (lock_removes) return util::error(util::ErrorKind::Io, "locked");
    item_.reset();
    return {};
  }

  std::optional<std::string> item() const {
    std::lock_guard lock(mutex_);
    return item_;
  }
  void set_item(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    item_ = std::move(value);
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  bool fail_saves = false;
  bool lock_removes = false;  // every remove asks to unlock and is refused
  std::shared_ptr<Gate> hold_saves;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> item_;
  std::vector<std::string> calls_;
};

}  // namespace testkit
