#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace net {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// One multi handle per calling thread, owning that thread's connection cache.
CURLM* thread_multi() {
  global_init();
  thread_local std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  return multi.get();
}

// One handle per calling thread: reset between requests, which keeps its live connections.
CURL* thread_handle() {
  global_init();
  thread_local std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  curl_easy_reset(handle.get());
  return handle.get();
}

// The handles of one transfer: the calling thread's own, or, for a request made from inside
// the body callback of another transfer on the same thread (a stream that fetches what it
// announces), a fresh pair of its own so the outer transfer's handle is not reset under it.
class TransferHandles {
 public:
  TransferHandles() {
    if (depth_++ == 0) {
      easy_ = thread_handle();
      multi_ = thread_multi();
    } else {
      own_easy_.reset(curl_easy_init());
      own_multi_.reset(curl_multi_init());
      easy_ = own_easy_.get();
      multi_ = own_multi_.get();
    }
  }
  ~TransferHandles() { --depth_; }
  TransferHandles(const TransferHandles&) = delete;
  TransferHandles& operator=(const TransferHandles&) = delete;

  CURL* easy() const { return easy_; }
  CURLM* multi() const { return multi_; }

 private:
  static thread_local int depth_;
  std::unique_ptr<CURLM, MultiDeleter> own_multi_;  // declared first: cleaned up after the easy one
  std::unique_ptr<CURL, EasyDeleter> own_easy_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
};
thread_local int TransferHandles::depth_ = 0;

// ASCII letters only: std::tolower follows the process locale.
bool iequals(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// What one transfer carries between libcurl's callbacks.
struct Transfer {
  const Request* request = nullptr;
  const BodySink* sink = nullptr;  // null: collect the body
  std::uint64_t max_body = kNoLimit;
  std::chrono::milliseconds idle{0};
  std::stop_token owner_stop;
  bool follow_redirects = false;
  Response response;
  bool head_done = false;
  bool stopped_by_sink = false;
  bool too_large = false;
  bool cancelled = false;
  bool went_idle = false;

  // The last sign of life: the start, then every byte received (or sent).
  std::chrono::steady_clock::time_point last_byte;
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;

  std::function<std::chrono::steady_clock::time_point()> clock;
  std::chrono::steady_clock::time_point now() const {
    return clock ? clock() : std::chrono::steady_clock::now();
  }
  void saw_bytes() { last_byte = now(); }
  void saw_counts(curl_off_t down, curl_off_t up) {
    if (down != seen_down || up != seen_up) saw_bytes();
    seen_down = down;
    seen_up = up;
  }
  bool is_cancelled() {
    cancelled = cancelled || owner_stop.stop_requested() || (request->cancelled && request->cancelled());
    return cancelled;
  }
  bool idle_expired() const {
    return idle.count() > 0 && now() - last_byte >= idle;
  }

  // Headers of a redirect or a 100-continue are dropped when the next status line comes.
  // The blank line that ends the final answer's head delivers it at once, so a body that
  // then fails still has its status (a 2xx head and a silence is a body that failed).
  bool on_header_line(CURL* h, std::string_view line) {
    if (line.rfind("HTTP/", 0) == 0) {
      response.headers.clear();
      return true;
    }
    line = trim_ascii(line);
    if (line.empty()) return head_done || !is_final_head(h) || deliver(h, {});
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    response.headers.push_back({std::string(trim_ascii(line.substr(0, colon))),
                                std::string(trim_ascii(line.substr(colon + 1)))});
    return true;
  }

  // Not an interim answer (1xx), nor a redirect that libcurl is about to follow.
  bool is_final_head(CURL* h) const {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return false;
    const bool redirect = status >= 300 && status <= 399 && response.header("Location").has_value();
    return !(follow_redirects && redirect);
  }

  bool deliver(CURL* h, std::string_view piece) {
    if (!head_done) {
      head_done = true;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
      if (sink && sink->on_head && !sink->on_head(response)) return stop();
    }
    if (piece.empty()) return true;
    if (sink) {
      if (sink->on_data && !sink->on_data(piece)) return stop();
      return true;
    }
    if (response.body.size() + piece.size() > max_body) {
      too_large = true;
      return false;
    }
    response.body.append(piece);
    return true;
  }

  bool stop() {
    stopped_by_sink = true;
    return false;
  }
};

size_t write_cb(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<std::pair<Transfer*, CURL*>*>(user);
  const size_t len = size * n;
  t->first->saw_bytes();
  return t->first->deliver(t->second, {data, len}) ? len : 0;
}

size_t header_cb(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<std::pair<Transfer*, CURL*>*>(user);
  const size_t len = size * n;
  t->first->saw_bytes();
  return t->first->on_header_line(t->second, {data, len}) ? len : 0;
}

// What may arrive for a body of at most `max_body` bytes once decoded: gzip makes a body
// that does not compress a little longer (its stored blocks, header and trailer), never by
// this much.
std::uint64_t wire_limit(std::uint64_t max_body) {
  const std::uint64_t slack = max_body / 1024 + 1024;
  return max_body > kNoLimit - slack ? kNoLimit : max_body + slack;
}

// The counts are of bytes on the wire, so a compressed keep-alive that decodes to nothing
// still counts as a sign of life. The cap itself counts decoded bytes (`deliver`); what
// arrives is held only to the cap with gzip's slack, so an answer that decodes to little or
// nothing cannot run on either, while one within the cap is never refused for its coding.
int progress_cb(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  t->saw_counts(dlnow, ulnow);
  if (t->is_cancelled()) return 1;
  if (t->max_body != kNoLimit && dlnow > 0 && static_cast<std::uint64_t>(dlnow) > wire_limit(t->max_body)) {
    t->too_large = true;
    return 1;
  }
  return 0;
}

// Runs one transfer, waking every 100 ms so that a cancel and a silent peer are seen
// promptly (libcurl's own progress callback runs only about once a second then).
CURLcode run_transfer(CURL* h, CURLM* m, Transfer& t) {
  curl_multi_add_handle(m, h);
  t.saw_bytes();  // the first wait starts with the request
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
      }
      break;
    }
    if (t.is_cancelled()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (t.idle_expired()) {
      t.went_idle = true;
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    curl_multi_poll(m, nullptr, 0, 100, nullptr);
  }
  curl_multi_remove_handle(m, h);
  return result;
}

util::Error network(std::string text) {
  return util::error(util::ErrorKind::Network, std::move(text));
}

util::Result<Response> perform(const ClientConfig& config, const Request& request,
                               const BodySink* sink, std::uint64_t max_body) {
  for (const Header& h : request.headers) {
    if (!is_safe_header_value(h.value) || !is_safe_header_value(h.name))
      return util::error(util::ErrorKind::BadInput, "недопустимое значение заголовка " + h.name);
  }
  const TransferHandles handles;
  CURL* h = handles.easy();
  Transfer transfer;
  transfer.request = &request;
  transfer.sink = sink;
  transfer.max_body = max_body;
  transfer.idle = config.idle_timeout;
  transfer.clock = config.idle_clock;
  transfer.owner_stop = config.stop;
  transfer.follow_redirects = config.follow_redirects;
  std::pair<Transfer*, CURL*> write_ctx{&transfer, h};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
  if (config.total_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, config.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  if (config.gzip) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (config.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, config.user_agent->c_str());

  // Only the caller's headers: switch off libcurl's own Accept, Expect and form content type.
  SlistPtr headers;
  auto add = [&](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  bool has_accept = false, has_content_type = false;
  for (const Header& hd : request.headers) {
    has_accept |= iequals(hd.name, "Accept");
    has_content_type |= iequals(hd.name, "Content-Type");
    add(hd.name + ": " + hd.value);
  }
  if (!has_accept) add("Accept:");
  if (!has_content_type) add("Content-Type:");
  add("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const bool sends_body = request.body.has_value() || request.method == "POST";
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (sends_body) {
    // Both branches are lvalues: libcurl keeps the pointer until the transfer ends.
    static const std::string kNoBody;
    const std::string& body = request.body ? *request.body : kNoBody;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  }

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &write_ctx);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &write_ctx);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode rc = run_transfer(h, handles.multi(), transfer);
  if (!transfer.head_done) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  // Drop the pointer into this frame before the handle is reused.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

  if (transfer.cancelled) return util::cancelled();
  if (transfer.too_large)
    return util::error(util::ErrorKind::BadInput, body_cap_text(max_body));
  if (transfer.went_idle) return network(idle_error_text(config.idle_timeout));
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.stopped_by_sink))
    return network(transfer_error_text(rc));
  if (!transfer.head_done && sink) {  // an empty body still shows its head
    transfer.deliver(h, {});
  }
  return std::move(transfer.response);
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::vector<std::string> Response::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const Header& h : headers) {
    if (iequals(h.name, name)) out.push_back(h.value);
  }
  return out;
}

std::string transfer_error_text(int curl_code) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return "Некорректный адрес";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "Сервер не найден";
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return "Прокси-сервер недоступен";
    case CURLE_COULDNT_CONNECT:
      return "Не удалось подключиться к серверу";
    case CURLE_OPERATION_TIMEDOUT:
      return "Сервер не ответил вовремя";
    case CURLE_PARTIAL_FILE:
      return "Ответ сервера оборвался";
    case CURLE_GOT_NOTHING:
      return "Сервер закрыл соединение без ответа";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return "Соединение с сервером прервалось";
    case CURLE_TOO_MANY_REDIRECTS:
      return "Слишком много перенаправлений";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "Сертификат сервера не прошёл проверку";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return "Не удалось установить защищённое соединение";
    case CURLE_BAD_CONTENT_ENCODING:
      return "Сервер прислал повреждённые сжатые данные";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_RANGE_ERROR:
      return "Сервер прислал непонятный ответ";
    case CURLE_OUT_OF_MEMORY:
      return "Не хватило памяти для ответа сервера";
    default:
      return "Сбой сети (код " + std::to_string(curl_code) + ")";
  }
}

std::string body_cap_text(std::uint64_t max_body) { return "ответ больше " + std::to_string(max_body) + " байт"; }

std::string idle_error_text(std::chrono::milliseconds idle) {
  const auto secs = std::max<long long>(1, (idle.count() + 999) / 1000);
  return "Сервер не отвечает дольше " + std::to_string(secs) + " с";
}

bool is_safe_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

util::Result<Response> fetch(const ClientConfig& config, const Request& request,
                             std::uint64_t max_body) {
  return perform(config, request, nullptr, max_body);
}

util::Result<Response> stream(const ClientConfig& config, const Request& request,
                              const BodySink& sink) {
  return perform(config, request, &sink, kNoLimit);
}

}  // namespace net
