#include "platform/secret_store.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "util/digest.h"
#include "util/stop_sleep.h"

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
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

std::string seconds_text(std::chrono::milliseconds limit) {
  return std::to_string(std::max<long long>(1, (limit.count() + 999) / 1000));
}

// One call's cancellable: the caller's stop request cancels it, and so does its limit, kept
// by a timer thread of its own that ends with the call.
class CallLimit {
 public:
  // `late` is the sentence of a call that ran out of time.
  CallLimit(std::stop_token stop, std::chrono::milliseconds limit, std::string late)
      : cancellable_(g_cancellable_new()),
        stop_(std::move(stop)),
        late_(std::move(late)),
        on_stop_(stop_, Cancel{cancellable_.get()}) {
    try {
      timer_ = std::jthread([this, limit](std::stop_token done) {
        if (!util::sleep_unless_stopped(done, limit)) return;
        expired_ = true;
        g_cancellable_cancel(cancellable_.get());
      });
    } catch (const std::system_error&) {
      // No thread to keep the limit: the call is not made at all rather than made unbounded.
      unlimited_ = true;
      g_cancellable_cancel(cancellable_.get());
    }
  }
  CallLimit(const CallLimit&) = delete;
  CallLimit& operator=(const CallLimit&) = delete;

  GCancellable* get() const { return cancellable_.get(); }

  // Why a call made with it failed: the stop, the limit, else the service's own text (after
  // `what`) or, without one, `what` alone.
  util::Error failure(const GError* err, std::string_view what) const {
    if (stop_.stop_requested()) return util::cancelled();
    if (unlimited_) return util::error(util::ErrorKind::Io, std::string(what) + ": система не дала потока для вызова");
    if (expired_) return util::error(util::ErrorKind::Io, late_);
    if (err && err->message && *err->message)
      return util::error(util::ErrorKind::Io, std::string(what) + ": " + err->message);
    return util::error(util::ErrorKind::Io, std::string(what));
  }

 private:
  struct Cancel {
    GCancellable* cancellable;
    void operator()() const { g_cancellable_cancel(cancellable); }
  };

  ObjectPtr<GCancellable> cancellable_;
  std::stop_token stop_;
  std::string late_;
  std::atomic<bool> expired_{false};
  bool unlimited_ = false;  // the timer could not start
  std::stop_callback<Cancel> on_stop_;
  std::jthread timer_;  // last: stopped and joined before the rest goes
};

class LibsecretStore final : public SecretStore {
 public:
  LibsecretStore(std::string account, SecretStoreLimits limits) : account_(std::move(account)), limits_(limits) {}

  util::Status save(std::string_view bytes, std::stop_token stop) override {
    auto prompts = store_prompts(stop);
    if (!prompts) return std::move(prompts).take_error();
    // libsecret keeps its own copy of the value; it wipes it with the value.
    ValuePtr value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                    "application/octet-stream"));
    CallLimit limit = *prompts ? prompt_limit(stop) : call_limit(stop);
    GError* raw = nullptr;
    const gboolean ok = secret_password_storev_binary_sync(
        schema(), attributes().get(), SECRET_COLLECTION_DEFAULT, kSecretSchemaName, value.get(),
        limit.get(), &raw);
    ErrorPtr err(raw);
    if (!ok) return limit.failure(err.get(), "Хранилище паролей не сохранило вход");
    return {};
  }

  std::optional<SecretBytes> read(std::stop_token stop) override {
    // An unlocked item comes with its secret; a locked one is searched for again, unlocking
    // it, which may raise the service's prompt.
    ObjectPtr<SecretItem> item = find(SECRET_SEARCH_LOAD_SECRETS, call_limit(stop));
    if (item && secret_item_get_locked(item.get()))
      item = find(SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), prompt_limit(stop));
    if (!item) return std::nullopt;
    ValuePtr value(secret_item_get_secret(item.get()));
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    if (!data) return std::nullopt;
    return SecretBytes(std::string(data, length));
  }

  void remove(std::stop_token stop) override {
    // The service deletes no locked item, and one left behind would sign the player in again
    // at the next start that unlocks the keyring (a sign-out made offline never reached the
    // account service): locked items are searched for again, unlocking them, which may raise
    // the service's prompt. What stays locked (the prompt refused or not answered) stays.
    std::vector<ObjectPtr<SecretItem>> items = find_all(SECRET_SEARCH_ALL, call_limit(stop));
    const auto locked = [](const ObjectPtr<SecretItem>& item) { return secret_item_get_locked(item.get()) != FALSE; };
    if (std::any_of(items.begin(), items.end(), locked))
      items = find_all(SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), prompt_limit(stop));
    for (const ObjectPtr<SecretItem>& item : items) {
      CallLimit limit = call_limit(stop);
      GError* raw = nullptr;
      secret_item_delete_sync(item.get(), limit.get(), &raw);
      ErrorPtr err(raw);
    }
  }

 private:
  CallLimit call_limit(std::stop_token stop) const {
    return CallLimit(std::move(stop), limits_.call, "Хранилище паролей не ответило за " + seconds_text(limits_.call) + " с");
  }
  CallLimit prompt_limit(std::stop_token stop) const {
    return CallLimit(std::move(stop), limits_.prompt,
                     "Хранилище паролей не открыто: за " + seconds_text(limits_.prompt) + " с пароль от него не введён");
  }

  // Whether storing raises a prompt: the default collection is made through one when it is
  // missing, and unlocked through one when it is locked.
  util::Result<bool> store_prompts(std::stop_token stop) const {
    CallLimit limit = call_limit(std::move(stop));
    GError* raw = nullptr;
    ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, limit.get(), &raw));
    ErrorPtr err(raw);
    if (!service) return limit.failure(err.get(), "Хранилище паролей недоступно");
    ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, limit.get(), &raw));
    err.reset(raw);
    if (err) return limit.failure(err.get(), "Хранилище паролей недоступно");
    return !collection || secret_collection_get_locked(collection.get());
  }

  // The first item of this account (an unlocked one before a locked one), or none.
  ObjectPtr<SecretItem> find(SecretSearchFlags flags, const CallLimit& limit) const {
    std::vector<ObjectPtr<SecretItem>> items = find_all(flags, limit);
    return items.empty() ? nullptr : std::move(items.front());
  }

  // This account's items (unlocked ones first; every one with SECRET_SEARCH_ALL), or none.
  std::vector<ObjectPtr<SecretItem>> find_all(SecretSearchFlags flags, const CallLimit& limit) const {
    GError* raw = nullptr;
    GList* found = secret_service_search_sync(nullptr, schema(), attributes().get(), flags, limit.get(), &raw);
    ErrorPtr err(raw);
    std::vector<ObjectPtr<SecretItem>> items;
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
