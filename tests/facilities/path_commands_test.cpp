/*
 * Checks the path helpers by calling them, then sends path and application commands through a
 * CommandRegistry as JSON text and parses the JSON text that comes back. Each command test builds
 * its own registry, so no state passes between tests. Folder names are answered by a lookup
 * function handed over at registration and the application's details by an AppInfo, which keeps
 * the expected replies fixed. The host name is the exception and is asked of the system.
 */
#include "core/facilities/path_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>

namespace tarnel {
namespace {

TEST(PathHelpers, JoinNormalizeAndSplitLikeThePage) {
  EXPECT_EQ(path::join({"/notes", "a", "b.md"}), "/notes/a/b.md");
  EXPECT_EQ(path::join({"/notes/", "", "b.md"}), "/notes/b.md");
  // An absolute part discards what came before it, so "/notes" is lost here.
  EXPECT_EQ(path::join({"/notes", "/abs", "c"}), "/abs/c");
  // At the root ".." has nowhere to go and is dropped, but a relative path keeps it: in
  // "a/../../b" the first ".." cancels "a" and the second stays, giving "../b".
  const std::pair<const char*, const char*> normal[] = {
      {"/a//b/./c/..", "/a/b"}, {"/../x", "/x"}, {"a/../../b", "../b"}, {"", "."}, {"/", "/"}};
  for (auto [in, out] : normal) EXPECT_EQ(path::normalize(in), out) << in;
  EXPECT_EQ(path::basename("/n/Plan.md"), "Plan.md");
  EXPECT_EQ(path::basename("/n/Plan.md", ".md"), "Plan");
  EXPECT_EQ(path::basename("/n/dir/"), "dir");
  EXPECT_EQ(path::dirname("/n/Plan.md"), "/n");
  EXPECT_EQ(path::dirname("/Plan.md"), "/");
  EXPECT_EQ(path::dirname("Plan.md"), ".");
  EXPECT_EQ(path::extname("/n/a.tar.gz"), ".gz");
  // A leading dot belongs to the name and starts no extension.
  EXPECT_EQ(path::extname("/n/.hidden"), "");
}

TEST(PathCommands, ResolvesTheApplicationsFolders) {
  CommandRegistry registry;
  register_path_commands(registry, [](std::string_view name) -> std::optional<std::string> {
    if (name == "appData") return "/home/u/.local/share/dev.tarnel.desktop";
    // An empty optional marks an unknown name, which must come back as the error reply checked for
    // "nowhere".
    return std::nullopt;
  });
  auto run = [&](const char* request) { return Json::parse(registry.handle(request)); };
  EXPECT_EQ(run(R"({"cmd":"plugin:path|resolve_directory","args":{"directory":"appData"}})")["result"],
            "/home/u/.local/share/dev.tarnel.desktop");
  EXPECT_EQ(run(R"({"cmd":"plugin:path|resolve_directory","args":{"directory":"appData","path":"recovery"}})")["result"],
            "/home/u/.local/share/dev.tarnel.desktop/recovery");
  EXPECT_EQ(run(R"({"cmd":"plugin:path|resolve_directory","args":{"directory":"nowhere"}})")["error"],
            "unknown directory: nowhere");
  EXPECT_EQ(run(R"({"cmd":"plugin:path|join","args":{"paths":["/a","b"]}})")["result"], "/a/b");
  EXPECT_EQ(run(R"({"cmd":"plugin:path|resolve","args":{"paths":["/a","x/../b"]}})")["result"], "/a/b");
}

TEST(AppCommands, AnswerTheApplicationAndTheComputersHostName) {
  CommandRegistry registry;
  register_app_commands(registry, AppInfo{"Tarnel", "0.3.1", "dev.tarnel.desktop"});
  auto run = [&](const char* request) { return Json::parse(registry.handle(request)); };
  // The array is zeroed and its last byte is kept from gethostname, so the name is terminated even
  // when it fills the space.
  std::array<char, 256> host{};
  ASSERT_EQ(gethostname(host.data(), host.size() - 1), 0);
  EXPECT_EQ(run(R"({"cmd":"plugin:app|host_name","args":{}})")["result"], std::string(host.data()));
  EXPECT_EQ(run(R"({"cmd":"plugin:app|version","args":{}})")["result"], "0.3.1");
}

}  // namespace
}  // namespace tarnel
