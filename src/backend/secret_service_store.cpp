/*
 * Reads, writes and deletes text secrets through libsecret's blocking calls, finding an item by
 * its "service" and "username" attributes. The three operations share one schema, so what a write
 * stores is what a later read or delete matches. libsecret reports failure through a GError, which
 * is turned into a CredentialStoreError here; a secret that does not exist is no error and comes
 * back as nullopt or false.
 */
#include "backend/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <string>

namespace cantaro::backend {
namespace {

// A function-local static, so the calls share one schema that lives until the process ends. The
// entry with a null name closes the attribute list, and the names here must match those passed in
// the calls below.
const SecretSchema& token_schema() {
    static const SecretSchema schema = {"org.cantaro.Cantaro.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return schema;
}

// Turns a GLib error into CredentialStoreError, freeing it.
[[noreturn]] void fail(GError* error, const char* action) {
    // The text is copied first because error->message belongs to the error freed on the next line.
    std::string message = std::string(action) + ": " + (error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    throw CredentialStoreError(message);
}

}  // namespace

// Holds the Secret Service proxy, so every call uses the connection made at construction.
struct SecretServiceStore::Connection {
    explicit Connection(SecretService* service) : service(service) {}
    // The destructor gives back one reference, so a copy would give it back twice.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { g_object_unref(service); }

    SecretService* service;
};

SecretServiceStore::SecretServiceStore() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr) {
        fail(error, "Could not connect to the Secret Service");
    }
    // From here the Connection owns the reference that secret_service_get_sync returned.
    connection_ = std::make_unique<Connection>(service);
}

SecretServiceStore::~SecretServiceStore() = default;

std::optional<std::string> SecretServiceStore::read_secret(const std::string& service,
                                                           const std::string& account) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(&token_schema(), nullptr, &error, "service", service.c_str(),
                                                "username", account.c_str(), nullptr);
    // A null result means either "no such secret" or "failed"; the error alone tells them apart,
    // so it is checked first.
    if (error != nullptr) {
        fail(error, "Could not read the secret");
    }
    if (secret == nullptr) {
        return std::nullopt;
    }
    // Copied into a std::string before libsecret's own buffer is released with its matching free
    // function.
    std::string text(secret);
    secret_password_free(secret);
    return text;
}

void SecretServiceStore::write_secret(const std::string& service, const std::string& account,
                                      const std::string& text) {
    GError* error = nullptr;
    // The label is what keyring programs show to people, such as "Cantaro desktop-access-token";
    // lookups go by the attributes.
    const std::string label = service + " " + account;
    // An item with the same attributes is replaced, so a repeated write leaves one secret. The
    // closing nullptr ends the variable argument list.
    if (!secret_password_store_sync(&token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                    nullptr, &error, "service", service.c_str(), "username", account.c_str(),
                                    nullptr)) {
        fail(error, "Could not store the secret");
    }
}

bool SecretServiceStore::delete_secret(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(
        &token_schema(), nullptr, &error, "service", service.c_str(), "username", account.c_str(), nullptr);
    // FALSE also covers "nothing matched", so failure is judged by the error and not by the
    // result.
    if (error != nullptr) {
        fail(error, "Could not delete the secret");
    }
    return removed != FALSE;
}

}  // namespace cantaro::backend
