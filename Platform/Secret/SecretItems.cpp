#include "Platform/Secret/SecretItems.h"

#include "Platform/Secret/SecretServiceError.h"

#include <libsecret/secret.h>

namespace corvane {

namespace {

//! Items of this schema carry exactly the two attributes that find them.
const SecretSchema& schema()
{
    static const SecretSchema value = {
        "com.tessfield.corvane.Password",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return value;
}

[[noreturn]] void throwError(GError* error)
{
    const int code = error ? error->code : -1;
    const std::string description = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    throw SecretServiceError(code, description);
}

} // namespace

SecretItems::SecretItems(std::string service) : service_(std::move(service)) {}

std::optional<std::string> SecretItems::lookup(const std::string& account) const
{
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(&schema(), nullptr, &error, "service", service_.c_str(),
                                                            "account", account.c_str(), nullptr);
    g_clear_error(&error);
    if (!value) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> result;
    if (bytes) {
        result.emplace(bytes, length);
    }
    secret_value_unref(value);
    return result;
}

std::optional<std::string> SecretItems::lookupText(const std::string& account) const
{
    auto bytes = lookup(account);
    if (!bytes || !g_utf8_validate(bytes->data(), static_cast<gssize>(bytes->size()), nullptr)) {
        return std::nullopt;
    }
    return bytes;
}

void SecretItems::store(const std::string& account, const std::string& secret) const
{
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = service_ + " " + account;
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                              nullptr, &error, "service", service_.c_str(), "account",
                                                              account.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored || error) {
        throwError(error);
    }
}

void SecretItems::clear(const std::string& account) const
{
    GError* error = nullptr;
    // False without an error means nothing matched, which is what was asked for.
    secret_password_clear_sync(&schema(), nullptr, &error, "service", service_.c_str(), "account", account.c_str(),
                               nullptr);
    if (error) {
        throwError(error);
    }
}

void SecretItems::disconnect()
{
    secret_service_disconnect();
}

} // namespace corvane
