// A fake of the maker's account web API under "/api" on a FakeService: double-submit CSRF
// (cookie "csrf_token" must equal "X-CSRF-Token" on every method but GET), rotating refresh
// tokens in the cookie "refresh_token", access tokens that expire on demand, users whose
// nickname may change once, one-shot scripted replies and held replies per route, and the
// update manifest at "/api/launcher/manifest". Every request is in the service's log.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "support/fake_service.h"
#include "util/json.h"

namespace testkit {

class FakeAccountApi {
 public:
  FakeAccountApi();

  FakeService& service() { return service_; }
  std::string api_url() const { return service_.url("/api"); }
  std::string manifest_url() const { return service_.url("/api/launcher/manifest"); }

  // Adds an account; answers its id.
  std::uint64_t add_user(const std::string& nickname, const std::string& password);
  std::optional<util::Json> user(std::uint64_t id) const;

  // Every access token issued so far answers 401 from now on.
  void expire_access_tokens();
  // Every refresh token issued so far is refused (as after a sign-out elsewhere).
  void revoke_refresh_tokens();
  // Whether authentication replies set the refresh cookie (on by default).
  void set_issue_refresh_cookie(bool on);
  // The refresh tokens the service accepts now.
  std::set<std::string> live_refresh_tokens() const;

  // The next requests to `method` and `path` (under "/api") get these replies, in order,
  // in place of the fake's own; then the fake answers again.
  void script_next(const std::string& method, const std::string& path, std::vector<Reply> replies);
  // The fake's own reply to `method` `path` waits at `gate` (until it opens) while set.
  void hold(const std::string& method, const std::string& path, std::shared_ptr<Gate> gate);
  void release(const std::string& method, const std::string& path);

  void set_manifest(util::Json manifest);

  std::vector<Request> requests(const std::string& path = {}) const;

 private:
  struct User {
    std::uint64_t id = 0;
    std::string nickname;
    std::string password;
    bool nickname_changed = false;
  };

  Reply handle(const Request& request);
  Reply dispatch(const Request& request);
  Reply auth_reply(std::uint64_t user_id, int status = 200);
  util::Json user_json(const User& user) const;
  std::optional<std::uint64_t> bearer(const Request& request) const;
  bool csrf_ok(const Request& request) const;

  mutable std::mutex mutex_;
  std::map<std::uint64_t, User> users_;
  std::uint64_t next_id_ = 1;
  std::uint64_t next_token_ = 1;
  std::set<std::string> csrf_tokens_;
  std::map<std::string, std::uint64_t> access_;   // live access token → user
  std::map<std::string, std::uint64_t> refresh_;  // live refresh token → user
  bool issue_refresh_cookie_ = true;
  std::map<std::string, std::deque<Reply>> scripted_;
  std::map<std::string, std::shared_ptr<Gate>> held_;
  util::Json manifest_ = util::Json::object();
  FakeService service_;  // last: stops before the state above goes
};

// The value of cookie `name` in a request's Cookie header.
std::optional<std::string> request_cookie(const Request& request, const std::string& name);

}  // namespace testkit
