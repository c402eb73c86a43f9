#include "platform/secret_store.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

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
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::string account) : account_(std::move(account)) {}

  util::Status save(std::string_view bytes) override {
    // libsecret keeps its own copy of the value; it wipes it with the value.
    ValuePtr value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                    "application/octet-stream"));
    GError* raw = nullptr;
    const gboolean ok = secret_password_storev_binary_sync(
        schema(), attributes().get(), SECRET_COLLECTION_DEFAULT, kSecretSchemaName, value.get(),
        nullptr, &raw);
    ErrorPtr err(raw);
    if (!ok) return util::error(util::ErrorKind::Io, err ? err->message : "secret store failed");
    return {};
  }

  std::optional<SecretBytes> read() override {
    GError* raw = nullptr;
    ValuePtr value(secret_password_lookupv_binary_sync(schema(), attributes().get(), nullptr, &raw));
    ErrorPtr err(raw);
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    if (!data) return std::nullopt;
    return SecretBytes(std::string(data, length));
  }

  void remove() override {
    GError* raw = nullptr;
    secret_password_clearv_sync(schema(), attributes().get(), nullptr, &raw);
    ErrorPtr err(raw);
  }

 private:
  TablePtr attributes() const {
    GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(kSecretService));
    g_hash_table_insert(t, const_cast<char*>("account"), const_cast<char*>(account_.c_str()));
    return TablePtr(t);
  }

  std::string account_;
};

}  // namespace

std::shared_ptr<SecretStore> system_secret_store(std::string account) {
  return std::make_shared<LibsecretStore>(std::move(account));
}

}  // namespace platform
