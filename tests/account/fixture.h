// A fake account API and an account context against it, with an in-memory saved session.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account/session.h"
#include "support/memory_store.h"
#include "support/fake_account_api.h"

namespace testkit {

class AccountTest : public ::testing::Test {
 protected:
  AccountTest() : store(std::make_shared<MemoryStore>()) {}

  account::Context& ctx() {
    if (!ctx_) {
      account::ContextOptions options;
      options.api_url = [this] { return api_url; };
      options.store = store;
      options.note = [this](const std::string& line) {
        std::lock_guard lock(notes_mutex_);
        notes_.push_back(line);
      };
      // Short waits: a test never sits out the real 20 s.
      options.clients.ordinary.idle_timeout = std::chrono::seconds(5);
      ctx_ = std::make_unique<account::Context>(options);
    }
    return *ctx_;
  }

  // The lines noted for saves that did not happen.
  std::vector<std::string> notes() {
    std::lock_guard lock(notes_mutex_);
    return notes_;
  }

  // The requests to `path` under "/api".
  std::vector<Request> sent(const std::string& path) { return api.requests(path); }

  FakeAccountApi api;
  std::shared_ptr<MemoryStore> store;
  std::string api_url = api.api_url();

 private:
  std::mutex notes_mutex_;
  std::vector<std::string> notes_;
  std::unique_ptr<account::Context> ctx_;
};

}  // namespace testkit
