// The signed-in session and everything the account calls share: the session record behind
// its mutex, the generation counter and signed-in user id, the refresh lock, the CSRF pair
// cache, the two HTTP client kinds and the saved session.
//
// The application builds one `Context`; tests build their own around a fake service and an
// in-memory secret store. Lock order: refresh lock before session lock;
// nothing takes the refresh lock while holding the session lock, and no lock but the
// refresh lock is held across a network call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "account/saved_session.h"
#include "net/http.h"
#include "util/json.h"

namespace account {

struct Session {
  std::string refresh_cookie;  // "refresh_token=<value>" as last set, or empty
  std::string access_token;
  std::string last_look;       // compact JSON of the last look applied locally
  util::Json user;             // the Account record; null when signed out
};

// The two kinds of HTTP client of the account API: the ordinary one caps each call as a
// whole, the stream's waits are idle time-outs only.
struct ApiClients {
  net::ClientConfig ordinary;  // every call and every token refresh
  net::ClientConfig stream;    // the profile stream
};
ApiClients default_api_clients();

struct CsrfPair {
  std::string cookie;  // "csrf_token=<value>"
  std::string token;
};

struct ContextOptions {
  std::function<std::string()> api_url;  // read at every call
  ApiClients clients = default_api_clients();
  std::shared_ptr<platform::SecretStore> store;  // where the session is saved
  std::stop_token closing;                       // ends the store's calls (the application's close)
  SavedSession::Note note;                       // hears of a save that did not happen
};

class Context {
 public:
  explicit Context(ContextOptions options = {});

  std::string api_url() const { return api_url_(); }
  const net::ClientConfig& client(bool stream) const {
    return stream ? clients_.stream : clients_.ordinary;
  }

  // The session record, locked for the length of `fn`.
  template <class Fn>
  decltype(auto) with_session(Fn&& fn) {
    std::lock_guard lock(session_mutex_);
    return std::forward<Fn>(fn)(session_);
  }
  // For steps that must keep the session locked across several calls:
  // `std::lock_guard lock = ctx.lock_session_guard();` then `session_locked()`.
  std::lock_guard<std::mutex> lock_session_guard() { return std::lock_guard(session_mutex_); }
  Session& session_locked() { return session_; }  // only while the guard is held

  std::uint64_t generation() const { return generation_.load(); }
  std::uint64_t user_id() const { return user_id_.load(); }
  // Enters a new session state: the user id first, then the generation, under the session lock.
  void enter(std::uint64_t user_id) {
    user_id_.exchange(user_id);
    generation_.fetch_add(1);
  }

  std::mutex& refresh_lock() { return refresh_mutex_; }

  // Claims the profile stream of `generation`: true once per generation, and only while
  // it is the current, signed-in one (checked under the session lock), so a sign-in and a
  // restore finishing together never start two streams for one session.
  bool claim_stream(std::uint64_t generation) {
    std::lock_guard lock(session_mutex_);
    if (generation != generation_.load() || user_id_.load() == 0 || stream_generation_ >= generation)
      return false;
    stream_generation_ = generation;
    return true;
  }

  std::optional<CsrfPair> cached_csrf(const std::string& base);
  void store_csrf(const std::string& base, CsrfPair pair);

  SavedSession& saved() { return saved_; }

 private:
  std::function<std::string()> api_url_;
  ApiClients clients_;
  SavedSession saved_;

  std::mutex session_mutex_;
  Session session_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> user_id_{0};
  std::uint64_t stream_generation_ = 0;  // under session_mutex_
  std::mutex refresh_mutex_;

  std::mutex csrf_mutex_;
  std::optional<std::pair<std::string, CsrfPair>> csrf_;
};

// The signed-in account's nickname, when its record has a text one.
std::optional<std::string> account_nickname(Context& ctx);

// A copy of the session's account record (null when signed out).
util::Json account_status(Context& ctx);

}  // namespace account
