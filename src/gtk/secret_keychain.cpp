/*
 * Keeps secrets as Secret Service items, each addressed by its service and account attributes. The
 * three operations follow one path: check the address, make a libsecret call with the shared
 * schema, and turn a `GError` into the caller's error text. The calls are synchronous and can
 * block for as long as the service takes, for instance while it asks the user to unlock a keyring,
 * so they belong off the main thread.
 */
#include "gtk/secret_keychain.h"

#include <libsecret/secret.h>

#include <string_view>

namespace tarnel {
namespace {

// Without flags, libsecret matches the schema name as well as the attributes, so changing either
// would leave items already stored unfound. The null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema value = {
      kKeychainSchemaName,
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// Without a reachable Secret Service (no session bus, no service, no
// default collection) the storage itself is missing; anything else is a
// failure of the storage.
Error storage_error(const GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  // A locked item, for example, is a `SECRET_ERROR` of another code and so reads as a failure,
  // while any D-Bus or GIO error reads as no access. A null `error` also counts as a failure.
  bool unreachable = error != nullptr && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                                          g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT));
  return Error{(unreachable ? "Couldn't access platform secure storage: " : "Platform secure storage failure: ") +
               message};
}

// Runs before the service is contacted. If both parts are empty, the service is the one reported.
std::optional<Error> check_address(const std::string& service, const std::string& account) {
  if (service.empty()) return Error{"Attribute service is invalid: cannot be empty"};
  if (account.empty()) return Error{"Attribute user is invalid: cannot be empty"};
  return std::nullopt;
}

}  // namespace

// An absent item is a successful result holding an empty optional, distinct from both an error and
// a stored empty secret.
Result<std::optional<std::string>> SecretServiceKeychain::get(const std::string& service, const std::string& account) {
  if (auto invalid = check_address(service, account)) return *invalid;
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretValue) value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
                                                                    service.c_str(), "account", account.c_str(), nullptr);
  // Must come before the null test: a failed lookup also returns null and would otherwise pass for
  // an absent item.
  if (error != nullptr) return storage_error(error);
  if (value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // `data` belongs to `value`, so the bytes are copied out before that is released.
  std::string secret(data, length);
  if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr)) {
    return Error{"Data is not UTF-8 encoded"};
  }
  return std::optional<std::string>(std::move(secret));
}

Status SecretServiceKeychain::set(const std::string& service, const std::string& account, const std::string& secret) {
  if (auto invalid = check_address(service, account)) return *invalid;
  g_autoptr(GError) error = nullptr;
  // The label is for display in keyring tools and plays no part in lookup: service "mail" with
  // account "ann" gives "Tarnel: mail ann".
  std::string label = "Tarnel: " + service + " " + account;
  // Storing with the same attributes replaces the item's secret in place.
  g_autoptr(SecretValue) value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                      nullptr, &error, "service", service.c_str(), "account",
                                                      account.c_str(), nullptr);
  // A false result without an error is still a failure; `storage_error` then says "unknown error".
  if (!stored || error != nullptr) return storage_error(error);
  return ok_status();
}

Status SecretServiceKeychain::remove(const std::string& service, const std::string& account) {
  if (auto invalid = check_address(service, account)) return *invalid;
  g_autoptr(GError) error = nullptr;
  // Nothing to remove is success: clear answers false without an error then.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                             nullptr);
  // Only `error` tells a failure apart, so removing the same item twice succeeds both times.
  if (error != nullptr) return storage_error(error);
  return ok_status();
}

}  // namespace tarnel
