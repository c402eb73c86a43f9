// A fake of the maker's account web API under "/api" on a FakeService: double-submit CSRF
// (cookie "csrf_token" must equal "X-CSRF-Token" on every method but GET), rotating refresh
// tokens in the cookie "refresh_token", access tokens that expire on demand, users whose
// nickname may change once, one-shot scripted replies and held replies per route, and the
// update manifest at "/api/launcher/manifest". Every request is in the service's log.
//
// Each user has a look (revision, arm model, skin and cape pictures by their SHA-256, cape
// style, `updatedAt`) changed through "/api/profile/…" and served at "/api/profile/look";
// the pictures are served at "/api/textures/<hash>". Every change (through the API or made
// "elsewhere" by the test) is announced on "/api/profile/stream", a server-sent event stream
// behind the bearer token that every signed-in client hears. "POST /control/look" with
// {"nickname", "model"?, "skin"?: base64 PNG} makes such a change from outside (for roads
// that run the fake as a program).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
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

  // The user's look as the API answers it.
  util::Json look(std::uint64_t id) const;
  // A change made elsewhere (the web site, another launcher): `change` edits the look's
  // JSON; the revision and `updatedAt` move on and the stream announces it.
  void change_look(std::uint64_t id, const std::function<void(util::Json& look)>& change);
  // Serves `png` at "/api/textures/<sha256>"; answers the hash.
  std::string add_texture(const std::string& png);
  // Whether changes made through the API are announced on the stream too (on by default).
  void set_stream_echo(bool on);
  EventStream& profile_stream() { return *profile_stream_; }

  std::vector<Request> requests(const std::string& path = {}) const;

 private:
  struct User {
    std::uint64_t id = 0;
    std::string nickname;
    std::string password;
    bool nickname_changed = false;
  };

  Reply handle(const Request& request);
  std::optional<Reply> profile_route(const Request& request, std::uint64_t id);
  std::optional<Reply> apply_change(std::uint64_t id, const util::Json& body, const std::string& path);
  void announce(std::uint64_t id, bool echo);  // under mutex_
  Reply control_look(const Request& request);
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
  std::map<std::uint64_t, util::Json> looks_;
  std::map<std::string, std::string> textures_;  // hash → PNG bytes
  std::uint64_t clock_ = 0;                      // the seconds of the next `updatedAt`
  bool stream_echo_ = true;
  FakeService service_;  // last: stops before the state above goes
  std::shared_ptr<EventStream> profile_stream_;
};

// The value of cookie `name` in a request's Cookie header.
std::optional<std::string> request_cookie(const Request& request, const std::string& name);

// Applies the fake programs' arguments, `[--user NICK:PASSWORD]... [--manifest FILE]`, to
// `api`; false (with the reason on standard error) on an argument it does not take.
bool apply_arguments(FakeAccountApi& api, int argc, char** argv);

}  // namespace testkit
