#include "platform/secret_store.h"

// For secret_service_get_session_dbus_path, which libsecret counts among its unstable calls.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "util/digest.h"

namespace platform {

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.wipe();
  }
  return *this;
}

void SecretBytes::wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

std::string secret_account(const std::filesystem::path& data_dir) {
  return util::sha256_hex(data_dir.native());
}

namespace {

// How long a request cancelled at its limit may still take to finish: a service that behaves
// answers the cancel (a dismissed prompt, a dropped call) at once; one that does not is given up.
constexpr std::chrono::milliseconds kCancelGrace = std::chrono::seconds(2);
// Events handled at most when a call ends, so none is left behind holding its objects.
constexpr int kDrainLimit = 1000;

constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";

const SecretSchema* schema() {
  static const SecretSchema s = {
      kSecretSchemaName,
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct ContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
struct SourceDrop {
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
struct TextFree {
  void operator()(gchar* t) const { g_free(t); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;
using SourcePtr = std::unique_ptr<GSource, SourceDrop>;
using TextPtr = std::unique_ptr<gchar, TextFree>;
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

std::string seconds_text(std::chrono::milliseconds limit) {
  return std::to_string(std::max<long long>(1, (limit.count() + 999) / 1000));
}

// How long one request may take, and the sentence of a request that ran out of it.
struct Limit {
  std::chrono::milliseconds time;
  std::string late;
};

// One call to the service, made from the calling thread: libsecret's asynchronous API on a
// main context of the call's own, which only this thread iterates. Each request waits until
// it finishes; the caller's stop (the close) or the service's process leaving the bus cancels it
// and ends the wait at once; its limit cancels it (which dismisses a prompt) and gives it a
// short grace to finish before it is given up.
//
// libsecret's blocking calls wait in a loop of their own that nothing else ends, and libsecret
// 0.20 never finishes the wait for a prompt whose service left the bus (it hands the prompt's
// result to g_task_return_error without an error, which GLib refuses, and drops the task).
// gnome-keyring 42 aborts when a prompt that gcr shows is dismissed, so a call cut short there
// would wait for good. A request given up leaves its leftovers (libsecret's objects of it,
// events queued on this context that never run) allocated: a little memory each, no thread.
//
// Each call opens a service proxy of its own and closes the proxy's session when it ends: the
// service keeps nothing of an ended call, and one restarted since serves the next call.
class ServiceCall {
 public:
  // The outcome of one request: its result when it finished, and why it was cut short if it was.
  struct Request {
    GAsyncResult* result = nullptr;  // owned by the call
    std::optional<util::Error> cut;
  };

  explicit ServiceCall(std::stop_token stop)
      : context_(g_main_context_new()),
        stop_(std::move(stop)),
        on_stop_(stop_, Wake{context_.get()}) {
    g_main_context_push_thread_default(context_.get());
  }
  ServiceCall(const ServiceCall&) = delete;
  ServiceCall& operator=(const ServiceCall&) = delete;

  ~ServiceCall() {
    close_session();
    service_.reset();
    if (watch_) g_bus_unwatch_name(watch_);
    // The objects that go with a result let go hand their last events (their subscriptions'
    // ends) to this context: those are handled here, and so is a result that comes meanwhile.
    for (int i = 0; i < kDrainLimit; ++i) {
      for (ObjectPtr<GAsyncResult>& result : results_) result.reset();
      if (!g_main_context_iteration(context_.get(), FALSE)) break;
    }
    g_main_context_pop_thread_default(context_.get());
  }

  // Connects to the service; the error is one sentence after `what`.
  util::Status open(const Limit& limit, std::string_view what) {
    Request request = run(limit, [](GCancellable* c, GAsyncReadyCallback done, gpointer slot) {
      secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, c, done, slot);
    });
    GError* raw = nullptr;
    if (request.result) service_.reset(secret_service_open_finish(request.result, &raw));
    ErrorPtr err(raw);
    if (!service_) return failure(request, err.get(), what);
    watch_owner();
    return {};
  }

  SecretService* service() const { return service_.get(); }

  // The close stopped the call, or the service left the bus: no answer says what is stored.
  bool ended() const { return stop_.stop_requested() || gone_; }

  // Makes one request: `begin(cancellable, callback, data)` starts one of libsecret's
  // asynchronous calls, whose result comes back for its finish function.
  template <class Begin>
  Request run(const Limit& limit, Begin&& begin) {
    if (stop_.stop_requested()) return Request{nullptr, util::cancelled()};
    if (gone_) return Request{nullptr, gone()};
    ObjectPtr<GCancellable> cancellable(g_cancellable_new());
    ObjectPtr<GAsyncResult>& slot = results_.emplace_back();
    std::forward<Begin>(begin)(cancellable.get(), &ServiceCall::on_ready, &slot);
    std::optional<util::Error> cut = wait(slot, limit, cancellable.get());
    return Request{slot.get(), std::move(cut)};
  }

  // Why a request failed: the stop, how it was cut short, else the service's own text (after
  // `what`) or, without one, `what` alone.
  util::Error failure(const Request& request, const GError* err, std::string_view what) const {
    if (stop_.stop_requested()) return util::cancelled();
    if (request.cut) return *request.cut;
    if (err && err->message && *err->message)
      return util::error(util::ErrorKind::Io, std::string(what) + ": " + err->message);
    return util::error(util::ErrorKind::Io, std::string(what));
  }

 private:
  struct Wake {
    GMainContext* context;
    void operator()() const { g_main_context_wakeup(context); }
  };

  static void on_ready(GObject*, GAsyncResult* result, gpointer slot) {
    static_cast<ObjectPtr<GAsyncResult>*>(slot)->reset(G_ASYNC_RESULT(g_object_ref(result)));
  }
  static void on_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<ServiceCall*>(self)->gone_ = true;
  }

  static util::Error gone() {
    return util::error(util::ErrorKind::Io,
                       "Хранилище паролей недоступно: его служба завершилась посреди вызова");
  }

  // Ends every wait of this call once the process that answered the open leaves the bus
  // (the prompts it showed then never finish).
  void watch_owner() {
    GDBusProxy* proxy = G_DBUS_PROXY(service_.get());
    TextPtr owner(g_dbus_proxy_get_name_owner(proxy));
    if (!owner) return;
    watch_ = g_bus_watch_name_on_connection(g_dbus_proxy_get_connection(proxy), owner.get(),
                                            G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                            &ServiceCall::on_vanished, this, nullptr);
  }

  // The service keeps a session for each proxy that moved a secret until the launcher leaves
  // the bus; this call's is closed now (without waiting for the answer).
  void close_session() {
    if (!service_ || gone_) return;
    const gchar* path = secret_service_get_session_dbus_path(service_.get());
    if (!path) return;
    GDBusProxy* proxy = G_DBUS_PROXY(service_.get());
    TextPtr owner(g_dbus_proxy_get_name_owner(proxy));
    if (!owner) return;
    g_dbus_connection_call(g_dbus_proxy_get_connection(proxy), owner.get(), path, kSessionInterface,
                           "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                           nullptr, nullptr);
  }

  // Iterates the context until the request's result is in `slot`; why it was cut short, if it was.
  std::optional<util::Error> wait(const ObjectPtr<GAsyncResult>& slot, const Limit& limit,
                                  GCancellable* cancellable) {
    auto deadline = std::chrono::steady_clock::now() + limit.time;
    std::optional<util::Error> cut;
    while (!slot) {
      // Cancelled here, on this thread, so that what libsecret does for it (a prompt's
      // Dismiss) finishes on this context too.
      if (stop_.stop_requested() || gone_) {
        // The close waits for nothing, and a service that left answers nothing.
        if (!cut) cut = gone_ ? gone() : util::cancelled();
        g_cancellable_cancel(cancellable);
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (!cut && now >= deadline) {
        cut = util::error(util::ErrorKind::Io, limit.late);
        g_cancellable_cancel(cancellable);
        deadline = now + kCancelGrace;
        continue;
      }
      if (cut && now >= deadline) break;  // the service never finished the cancelled request
      iterate_until(deadline);
    }
    return cut;
  }

  // Handles the context's next event, or waits until `deadline` (or a stop) for one.
  void iterate_until(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    SourcePtr timer(g_timeout_source_new(static_cast<guint>(std::max<long long>(0, left.count()))));
    g_source_set_callback(
        timer.get(), [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer.get(), context_.get());
    g_main_context_iteration(context_.get(), TRUE);
  }

  ContextPtr context_;  // first: goes last
  std::stop_token stop_;
  std::stop_callback<Wake> on_stop_;
  // Each request's result, where late events may still put one: a deque does not move them.
  std::deque<ObjectPtr<GAsyncResult>> results_;
  ObjectPtr<SecretService> service_;
  guint watch_ = 0;
  bool gone_ = false;  // the service's process left the bus
};

class LibsecretStore final : public SecretStore {
 public:
  LibsecretStore(std::string account, SecretStoreLimits limits) : account_(std::move(account)), limits_(limits) {}

  util::Status save(std::string_view bytes, std::stop_token stop) override {
    ServiceCall call(std::move(stop));
    if (auto opened = call.open(plain(), kUnavailable); !opened) return opened;
    auto prompts = store_prompts(call);
    if (!prompts) return std::move(prompts).take_error();
    // libsecret keeps its own copy of the value; it wipes it with the value.
    ValuePtr value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                    "application/octet-stream"));
    TablePtr attrs = attributes();
    SecretService* service = call.service();
    ServiceCall::Request request =
        call.run(*prompts ? prompt() : plain(),
                 [&](GCancellable* c, GAsyncReadyCallback done, gpointer slot) {
                   secret_service_store(service, schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                        kSecretSchemaName, value.get(), c, done, slot);
                 });
    GError* raw = nullptr;
    const bool ok = request.result && secret_service_store_finish(service, request.result, &raw);
    ErrorPtr err(raw);
    if (!ok) return call.failure(request, err.get(), "Хранилище паролей не сохранило вход");
    return {};
  }

  std::optional<SecretBytes> read(std::stop_token stop) override {
    ServiceCall call(std::move(stop));
    if (!call.open(plain(), kUnavailable)) return std::nullopt;
    // An unlocked item comes with its secret; a locked one is searched for again, unlocking
    // it, which may raise the service's prompt.
    ObjectPtr<SecretItem> item = find(call, SECRET_SEARCH_LOAD_SECRETS, plain());
    if (item && secret_item_get_locked(item.get()))
      item = find(call, SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                  prompt());
    if (!item) return std::nullopt;
    ValuePtr value(secret_item_get_secret(item.get()));
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    if (!data) return std::nullopt;
    return SecretBytes(std::string(data, length));
  }

  util::Status remove(std::stop_token stop, const std::function<void()>& asking) override {
    ServiceCall call(std::move(stop));
    if (!call.open(plain(), kUnavailable)) return {};
    // The service deletes no locked item, and one left behind would sign the player in again
    // at the next start that unlocks the keyring (a sign-out made offline never reached the
    // account service): locked items are searched for again, unlocking them, which may raise
    // the service's prompt. What stays locked (the prompt refused or not answered) stays.
    std::vector<ObjectPtr<SecretItem>> items = find_all(call, SECRET_SEARCH_ALL, plain());
    const auto locked = [](const ObjectPtr<SecretItem>& item) { return secret_item_get_locked(item.get()) != FALSE; };
    if (std::any_of(items.begin(), items.end(), locked)) {
      if (asking) asking();
      items = find_all(call, SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), prompt());
    }
    for (const ObjectPtr<SecretItem>& item : items) {
      if (locked(item)) continue;
      ServiceCall::Request request =
          call.run(plain(), [&](GCancellable* c, GAsyncReadyCallback done, gpointer slot) {
            secret_item_delete(item.get(), c, done, slot);
          });
      GError* raw = nullptr;
      if (request.result) secret_item_delete_finish(item.get(), request.result, &raw);
      ErrorPtr err(raw);
    }
    // What is left is looked for, not assumed: a cut-off unlock finds no item at all.
    if (call.ended()) return call.failure({}, nullptr, kNotRemoved);
    if (!find_all(call, SECRET_SEARCH_ALL, plain()).empty() || call.ended())
      return util::error(util::ErrorKind::Io, kNotRemoved);
    return {};
  }

 private:
  static constexpr const char* kUnavailable = "Хранилище паролей недоступно";
  static constexpr const char* kNotRemoved = "Сохранённый вход остался в хранилище паролей: оно не разблокировано";

  Limit plain() const {
    return Limit{limits_.call,
                 "Хранилище паролей не ответило за " + seconds_text(limits_.call) + " с"};
  }
  Limit prompt() const {
    return Limit{limits_.prompt, "Хранилище паролей не открыто: за " +
                                     seconds_text(limits_.prompt) + " с пароль от него не введён"};
  }

  // Whether storing raises a prompt: the default collection is made through one when it is
  // missing, and unlocked through one when it is locked.
  util::Result<bool> store_prompts(ServiceCall& call) const {
    SecretService* service = call.service();
    ServiceCall::Request request =
        call.run(plain(), [&](GCancellable* c, GAsyncReadyCallback done, gpointer slot) {
          secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c,
                                      done, slot);
        });
    if (!request.result) return call.failure(request, nullptr, kUnavailable);
    GError* raw = nullptr;
    ObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_finish(request.result, &raw));
    ErrorPtr err(raw);
    if (err) return call.failure(request, err.get(), kUnavailable);
    return !collection || secret_collection_get_locked(collection.get());
  }

  // The first item of this account (an unlocked one before a locked one), or none.
  ObjectPtr<SecretItem> find(ServiceCall& call, SecretSearchFlags flags, const Limit& limit) const {
    std::vector<ObjectPtr<SecretItem>> items = find_all(call, flags, limit);
    return items.empty() ? nullptr : std::move(items.front());
  }

  // This account's items (unlocked ones first; every one with SECRET_SEARCH_ALL), or none.
  std::vector<ObjectPtr<SecretItem>> find_all(ServiceCall& call, SecretSearchFlags flags,
                                              const Limit& limit) const {
    TablePtr attrs = attributes();
    SecretService* service = call.service();
    ServiceCall::Request request =
        call.run(limit, [&](GCancellable* c, GAsyncReadyCallback done, gpointer slot) {
          secret_service_search(service, schema(), attrs.get(), flags, c, done, slot);
        });
    std::vector<ObjectPtr<SecretItem>> items;
    if (!request.result) return items;
    GError* raw = nullptr;
    GList* found = secret_service_search_finish(service, request.result, &raw);
    ErrorPtr err(raw);
    for (GList* i = found; i; i = i->next) items.emplace_back(SECRET_ITEM(g_object_ref(i->data)));
    g_list_free_full(found, g_object_unref);
    return items;
  }

  TablePtr attributes() const {
    GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(kSecretService));
    g_hash_table_insert(t, const_cast<char*>("account"), const_cast<char*>(account_.c_str()));
    return TablePtr(t);
  }

  std::string account_;
  SecretStoreLimits limits_;
};

}  // namespace

std::shared_ptr<SecretStore> system_secret_store(std::string account, SecretStoreLimits limits) {
  return std::make_shared<LibsecretStore>(std::move(account), limits);
}

}  // namespace platform
