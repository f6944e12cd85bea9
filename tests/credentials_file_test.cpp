/*
 * Exercises the JSON file that holds credentials, through its set, get and remove calls and by
 * reading the raw file and its mode. Service and account are joined with a slash into one key of a
 * flat object. The tests pin the exact text written, the owner-only mode and what happens to files
 * edited by hand. The data folder does not exist at the start, so the first write has to create
 * it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/shell/credentials_file.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

struct CredentialsFixture : ::testing::Test {
  CredentialsFixture() { fs::remove_all(base); }
  ~CredentialsFixture() override { fs::remove_all(base); }

  std::string bytes() const {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The mask drops the file type and keeps the permission and special bits. If stat fails, the
  // zeroed struct gives 0, which no expectation accepts.
  mode_t mode() const {
    struct stat st {};
    stat(file.c_str(), &st);
    return st.st_mode & 07777;
  }

  fs::path base = fs::path(::testing::TempDir()) / ("tarnel-creds-" + std::to_string(::getpid()));
  fs::path data = base / "data" / "dev.tarnel.desktop";
  fs::path file = data / "dev-credentials.json";
  // Members initialise in declaration order, so this must follow data. The flag turns the store
  // on; false makes its calls fail.
  CredentialsFile store{data.string(), true};
};

TEST_F(CredentialsFixture, ReadingAndDeletingNothingCreatesNothing) {
  EXPECT_FALSE(store.get("app.tarnel", "device.id")->has_value());
  EXPECT_TRUE(store.remove("app.tarnel", "device.id").ok());
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(CredentialsFixture, WritesSortedIndentedJsonOwnerOnly) {
  ASSERT_TRUE(store.set("app.tarnel", "device.id", "id-1").ok());
  EXPECT_EQ(bytes(), "{\n  \"app.tarnel/device.id\": \"id-1\"\n}");
  EXPECT_EQ(mode(), 0600);
  ASSERT_TRUE(store.set("b", "x", "é/\"\n").ok());
  ASSERT_TRUE(store.set("B", "x", "2").ok());
  // This pair and the next join to the same key, a/b/c, so the second write replaces the first.
  ASSERT_TRUE(store.set("a/b", "c", "first").ok());
  ASSERT_TRUE(store.set("a", "b/c", "second").ok());
  EXPECT_EQ(bytes(), "{\n  \"B/x\": \"2\",\n  \"a/b/c\": \"second\",\n  \"app.tarnel/device.id\": \"id-1\",\n"
                     "  \"b/x\": \"é/\\\"\\n\"\n}");
  EXPECT_EQ(store.get("a/b", "c")->value(), "second");
  for (const auto* key : {"B/x", "a/b/c", "app.tarnel/device.id", "b/x"}) {
    std::string k(key);
    // Splitting at the first slash turns a/b/c into a and b/c, which joins back to the same key.
    auto slash = k.find('/');
    ASSERT_TRUE(store.remove(k.substr(0, slash), k.substr(slash + 1)).ok());
  }
  // Removing the last entry leaves an empty object, not a missing file.
  EXPECT_EQ(bytes(), "{}");
  EXPECT_EQ(mode(), 0600);
  for (const auto& entry : fs::directory_iterator(data)) {
    EXPECT_EQ(entry.path().filename(), "dev-credentials.json") << "no temporary file is left";
  }
}

TEST_F(CredentialsFixture, KeepsHandEditedValuesAndRefusesUnreadableFiles) {
  fs::create_directories(data);
  std::ofstream(file) << R"({"n/x": 5, "s/a": "old", "s/a": "new"})";
  fs::permissions(file, fs::perms(0644));
  // A number is not a usable secret and reads as absent, yet the next write must carry it over
  // unchanged.
  EXPECT_FALSE(store.get("n", "x")->has_value());
  EXPECT_EQ(store.get("s", "a")->value(), "new") << "a repeated key keeps its last value";
  ASSERT_TRUE(store.set("t", "b", "v").ok());
  EXPECT_EQ(bytes(), "{\n  \"n/x\": 5,\n  \"s/a\": \"new\",\n  \"t/b\": \"v\"\n}");
  // The write also narrows the 0644 mode set above.
  EXPECT_EQ(mode(), 0600);

  // Empty text, an array, null and trailing text are unreadable as a whole, so even a write must
  // fail.
  for (const char* broken : {"", "[]", "null", "{} x"}) {
    std::ofstream(file, std::ios::trunc) << broken;
    EXPECT_FALSE(store.get("s", "a").ok()) << broken;
    EXPECT_FALSE(store.set("s", "a", "x").ok()) << broken;
    EXPECT_FALSE(store.remove("s", "a").ok()) << broken;
    EXPECT_EQ(bytes(), broken) << "a file that cannot be read is never replaced";
  }
}

TEST_F(CredentialsFixture, OutsideDevelopmentEveryCallFailsWithoutTouchingTheFile) {
  CredentialsFile production(data.string(), false);
  const std::string text(kCredentialsFileDisabled);
  EXPECT_EQ(production.set("a", "b", "c").error(), text);
  EXPECT_EQ(production.get("a", "b").error(), text);
  EXPECT_EQ(production.remove("a", "b").error(), text);
  EXPECT_FALSE(fs::exists(data));
}

}  // namespace
}  // namespace tarnel
