// Runs inside a private D-Bus session with an unlocked keyring; proves the
// Secret Service is reachable for the keychain commands' tests.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace {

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
  ASSERT_TRUE(secret_password_store_sync(test_schema(), SECRET_COLLECTION_DEFAULT, "tarnel test", "s3cr3t", nullptr,
                                         &error, "service", "app.tarnel", "account", "probe", nullptr))
      << (error != nullptr ? error->message : "");
  gchar* found =
      secret_password_lookup_sync(test_schema(), nullptr, &error, "service", "app.tarnel", "account", "probe", nullptr);
  ASSERT_NE(found, nullptr) << (error != nullptr ? error->message : "");
  EXPECT_STREQ(found, "s3cr3t");
  secret_password_free(found);
  EXPECT_TRUE(secret_password_clear_sync(test_schema(), nullptr, &error, "service", "app.tarnel", "account", "probe",
                                         nullptr));
  EXPECT_EQ(secret_password_lookup_sync(test_schema(), nullptr, &error, "service", "app.tarnel", "account", "probe",
                                        nullptr),
            nullptr);
}

}  // namespace
