// Runs inside a private D-Bus session with an unlocked keyring: the Secret
// Service itself, then the keychain commands' storage on it.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace {

// Static storage keeps the returned pointer valid after the call, and the entry with a null name
// ends the attribute list. With SECRET_SCHEMA_NONE the schema name takes part in matching, so
// these items stay apart from items of another schema even when service and account are equal.
const SecretSchema* test_schema() {
  static const SecretSchema schema = {
      "dev.tarnel.desktop.Test",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

TEST(SecretService, StoresLooksUpAndClearsAnItem) {
  GError* error = nullptr;
  // The attributes are a variable argument list of name and value pairs, which has to end with
  // nullptr.
  ASSERT_TRUE(secret_password_store_sync(test_schema(), SECRET_COLLECTION_DEFAULT, "tarnel test", "s3cr3t", nullptr,
                                         &error, "service", "app.tarnel", "account", "probe", nullptr))
      << (error != nullptr ? error->message : "");
  gchar* found =
      secret_password_lookup_sync(test_schema(), nullptr, &error, "service", "app.tarnel", "account", "probe", nullptr);
  // A lookup gives null both for a missing item and for a failure. error is set in the second
  // case, and printing it tells the two apart.
  ASSERT_NE(found, nullptr) << (error != nullptr ? error->message : "");
  EXPECT_STREQ(found, "s3cr3t");
  // The string belongs to the caller and goes back through libsecret's own function, which clears
  // the memory as it frees it.
  secret_password_free(found);
  EXPECT_TRUE(secret_password_clear_sync(test_schema(), nullptr, &error, "service", "app.tarnel", "account", "probe",
                                         nullptr));
  EXPECT_EQ(secret_password_lookup_sync(test_schema(), nullptr, &error, "service", "app.tarnel", "account", "probe",
                                        nullptr),
            nullptr);
}

}  // namespace

#include "gtk/secret_keychain.h"

namespace tarnel {
namespace {

TEST(Keychain, StoresReplacesReadsAndDeletesItemsByServiceAndAccount) {
  SecretServiceKeychain keychain;
  // get returns an optional inside a result: the arrow reaches through the result, and has_value
  // then asks whether the item exists.
  EXPECT_FALSE(keychain.get("app.tarnel", "session.bearer")->has_value()) << "a missing item is null";
  EXPECT_TRUE(keychain.remove("app.tarnel", "session.bearer").ok()) << "deleting a missing item succeeds";

  ASSERT_TRUE(keychain.set("app.tarnel", "device.id", "first").ok());
  // A second set at the same address replaces the first value. The umlaut and the emoji check that
  // multi-byte text comes back unchanged.
  ASSERT_TRUE(keychain.set("app.tarnel", "device.id", "second ü 🚀").ok());
  ASSERT_TRUE(keychain.set("app.tarnel", "device.secret", "").ok());
  // The account name is the same as above under another service, which shows that both parts make
  // up the address.
  ASSERT_TRUE(keychain.set("other.service", "device.id", "third").ok());
  EXPECT_EQ(keychain.get("app.tarnel", "device.id")->value(), "second ü 🚀");
  EXPECT_EQ(keychain.get("app.tarnel", "device.secret")->value(), "") << "an empty secret is not a missing one";
  EXPECT_EQ(keychain.get("other.service", "device.id")->value(), "third");

  for (auto [service, account] : {std::pair{"app.tarnel", "device.id"}, {"app.tarnel", "device.secret"},
                                  {"other.service", "device.id"}}) {
    ASSERT_TRUE(keychain.remove(service, account).ok());
    EXPECT_FALSE(keychain.get(service, account)->has_value());
  }
}

TEST(Keychain, RefusesEmptyAddressesBeforeTouchingTheStorage) {
  SecretServiceKeychain keychain;
  // With both parts empty the service is the one reported, so it is checked first. The account
  // appears as "user" in these texts.
  EXPECT_EQ(keychain.get("", "").error(), "Attribute service is invalid: cannot be empty");
  EXPECT_EQ(keychain.set("app.tarnel", "", "x").error(), "Attribute user is invalid: cannot be empty");
  EXPECT_EQ(keychain.remove("", "a").error(), "Attribute service is invalid: cannot be empty");
}

TEST(Keychain, ReportsSecretsThatAreNotUtf8AndStillDeletesThem) {
  // This schema carries the keychain's own name, so an item stored with libsecret directly is one
  // that SecretServiceKeychain finds.
  const SecretSchema own = {
      kKeychainSchemaName,
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // The bytes FF and FE do not occur in valid UTF-8, so the value can be stored but not returned
  // as text.
  SecretValue* bytes = secret_value_new("\xff\xfe", 2, "application/octet-stream");
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_binary_sync(&own, SECRET_COLLECTION_DEFAULT, "raw", bytes, nullptr, &error,
                                                "service", "app.tarnel", "account", "raw", nullptr));
  // Drops this test's own reference; the stored item does not depend on it.
  secret_value_unref(bytes);
  SecretServiceKeychain keychain;
  EXPECT_EQ(keychain.get("app.tarnel", "raw").error(), "Data is not UTF-8 encoded");
  ASSERT_TRUE(keychain.remove("app.tarnel", "raw").ok());
  EXPECT_FALSE(keychain.get("app.tarnel", "raw")->has_value());
}

TEST(Keychain, SeesOnlyItsOwnSchema) {
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(test_schema(), SECRET_COLLECTION_DEFAULT, "foreign", "not ours", nullptr,
                                         &error, "service", "app.tarnel", "account", "foreign", nullptr));
  SecretServiceKeychain keychain;
  EXPECT_FALSE(keychain.get("app.tarnel", "foreign")->has_value());
  // Removal succeeds because nothing is stored at this address under the keychain's schema, the
  // same as for a missing item.
  ASSERT_TRUE(keychain.remove("app.tarnel", "foreign").ok());
  gchar* still = secret_password_lookup_sync(test_schema(), nullptr, &error, "service", "app.tarnel", "account",
                                             "foreign", nullptr);
  EXPECT_STREQ(still, "not ours") << "another program's item is left alone";
  secret_password_free(still);
  // The keyring outlives the test, so the item has to be cleared here.
  secret_password_clear_sync(test_schema(), nullptr, &error, "service", "app.tarnel", "account", "foreign", nullptr);
}

}  // namespace
}  // namespace tarnel
