#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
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

// Runs one transfer, waking every 100 ms so a cancel is seen promptly even when no data
// flows (libcurl's own progress callback runs only about once a second then).
CURLcode run_transfer(CURL* h, const Request& request, bool& cancelled) {
  CURLM* m = thread_multi();
  curl_multi_add_handle(m, h);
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
    if (request.cancelled && request.cancelled()) {
      cancelled = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    curl_multi_poll(m, nullptr, 0, 100, nullptr);
  }
  curl_multi_remove_handle(m, h);
  return result;
}

// One handle per calling thread: reset between requests, which keeps its live connections.
CURL* thread_handle() {
  global_init();
  thread_local std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  curl_easy_reset(handle.get());
  return handle.get();
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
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
  Response response;
  bool head_done = false;
  bool stopped_by_sink = false;
  bool too_large = false;
  bool cancelled = false;

  // Headers of a redirect or a 100-continue are dropped when the next status line comes.
  void on_header_line(std::string_view line) {
    if (line.rfind("HTTP/", 0) == 0) {
      response.headers.clear();
      return;
    }
    line = trim_ascii(line);
    if (line.empty()) return;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    response.headers.push_back({std::string(trim_ascii(line.substr(0, colon))),
                                std::string(trim_ascii(line.substr(colon + 1)))});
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
  return t->first->deliver(t->second, {data, len}) ? len : 0;
}

size_t header_cb(char* data, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->on_header_line({data, size * n});
  return size * n;
}

int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancelled && t->request->cancelled()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

util::Result<Response> perform(const ClientConfig& config, const Request& request,
                               const BodySink* sink, std::uint64_t max_body) {
  for (const Header& h : request.headers) {
    if (!is_safe_header_value(h.value) || !is_safe_header_value(h.name))
      return util::error("недопустимое значение заголовка " + h.name);
  }
  CURL* h = thread_handle();
  Transfer transfer;
  transfer.request = &request;
  transfer.sink = sink;
  transfer.max_body = max_body;
  std::pair<Transfer*, CURL*> write_ctx{&transfer, h};
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
  if (config.total_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config.total_timeout.count()));
  if (config.idle_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>((config.idle_timeout.count() + 999) / 1000)));
  }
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
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode rc = run_transfer(h, request, transfer.cancelled);
  if (!transfer.head_done) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  // Drop the pointers into this frame before the handle is reused.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

  if (transfer.cancelled) return util::error("Отменено");
  if (transfer.too_large) return util::error("ответ больше " + std::to_string(max_body) + " байт");
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.stopped_by_sink)) {
    std::string text = curl_easy_strerror(rc);
    if (errbuf[0]) text += std::string(": ") + errbuf;
    return util::error(text);
  }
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
