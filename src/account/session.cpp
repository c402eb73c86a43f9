/*
 * Builds the account context's parts: the default client limits, the context itself, a one-entry
 * CSRF cache keyed by API base, and two readers of the session's account record that each take the
 * session lock.
 */
#include "account/session.h"


namespace account {

using namespace std::chrono_literals;

ApiClients default_api_clients() {
  ApiClients c;
  c.ordinary.connect_timeout = 5s;
  c.ordinary.idle_timeout = 20s;
  // One answer per call: the connection and the wait for the reply together.
  c.ordinary.total_timeout = 25s;
  // The stream gets 5 s to connect and 75 s idle but no total cap, so a quiet open stream is not
  // cut for its length.
  c.stream.connect_timeout = 5s;
  c.stream.idle_timeout = 75s;
  return c;
}

Context::Context(ContextOptions options)
    : api_url_(options.api_url ? std::move(options.api_url) : std::function<std::string()>([] { return std::string(); })),
      clients_(options.clients),
      saved_(std::move(options.store), std::move(options.closing), std::move(options.note)) {}

std::optional<CsrfPair> Context::cached_csrf(const std::string& base) {
  std::lock_guard lock(csrf_mutex_);
  if (csrf_ && csrf_->first == base) return csrf_->second;
  return std::nullopt;
}

void Context::store_csrf(const std::string& base, CsrfPair pair) {
  std::lock_guard lock(csrf_mutex_);
  // emplace replaces the single cached pair, so a new base drops the previous base's pair.
  csrf_.emplace(base, std::move(pair));
}

std::optional<std::string> account_nickname(Context& ctx) {
  return ctx.with_session([](const Session& s) -> std::optional<std::string> {
    // A null record, as when signed out, gives no nickname.
    if (!s.user.is_object()) return std::nullopt;
    auto it = s.user.find("nickname");
    if (it == s.user.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  });
}

util::Json account_status(Context& ctx) {
  return ctx.with_session([](const Session& s) { return s.user; });
}

}  // namespace account
