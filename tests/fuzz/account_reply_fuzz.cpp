// Replies of the account API: header lines ("name: value", up to an empty line), then the
// body. Cookies are taken as one "name=value" pair; a sign-in reply is stored only whole.
#include "account/api.h"
#include "fuzz_support.h"

namespace {

net::Response response_of(std::string_view input) {
  net::Response response;
  response.status = 200;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      // A line without a colon sets the status, as the status line of a reply would.
      response.status = static_cast<long>(line.size() * 37 % 600);
      continue;
    }
    std::string_view value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  response.body = std::string(input);
  return response;
}

void check_cookie(const std::optional<std::string>& cookie, std::string_view name) {
  if (!cookie) return;
  FUZZ_CHECK(cookie->starts_with(std::string(name) + "=") && cookie->find(';') == std::string::npos);
  FUZZ_CHECK(net::is_safe_header_value(*cookie));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const net::Response response = response_of(fuzz::text(data, size));
  check_cookie(account::cookie_value(response.headers, "csrf_token"), "csrf_token");
  (void)response.header("content-type");
  (void)response.header_values("set-cookie");

  auto reply = account::read_refresh_response(response);
  if (!reply) return 0;
  check_cookie(reply->refresh_cookie, "refresh_token");
  (void)account::api_error_message(reply->body);

  account::Session session;
  session.refresh_cookie = "refresh_token=held";
  auto applied = account::apply_auth_response(session, *reply, session.refresh_cookie, std::nullopt);
  if (!applied) {
    FUZZ_CHECK(session.access_token.empty() && session.user.is_null());
    return 0;
  }
  FUZZ_CHECK(session.user.is_object() && session.user == *applied);
  const std::string header = account::cookie_header({"csrf_token=t", "t"}, session.refresh_cookie);
  FUZZ_CHECK(net::is_safe_header_value(header));
  return 0;
}
