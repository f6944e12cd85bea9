#include <gtest/gtest.h>

#include "core/commands.h"

namespace tarnel {
namespace {

Json reply(const CommandRegistry& r, std::string_view message) { return Json::parse(r.handle(message)); }

TEST(CommandRegistry, AnswersEveryRequest) {
  CommandRegistry r;
  r.add("echo", [](const Json& args) -> Result<Json> { return args.value("value", Json()); });
  r.add("fail", [](const Json&) -> Result<Json> { return Error{"forbidden path: /x"}; });

  EXPECT_EQ(reply(r, R"({"cmd":"echo","args":{"value":[1,"ü"]}})"), (Json{{"ok", true}, {"result", {1, "ü"}}}));
  EXPECT_EQ(reply(r, R"({"cmd":"echo"})"), (Json{{"ok", true}, {"result", nullptr}}));
  EXPECT_EQ(reply(r, R"({"cmd":"fail","args":{}})"), (Json{{"ok", false}, {"error", "forbidden path: /x"}}));
  EXPECT_EQ(reply(r, R"({"cmd":"nope","args":{}})"), (Json{{"ok", false}, {"error", "Command nope not found"}}));
  for (const char* bad : {"", "not json", "[]", R"({"cmd":5})", R"({"args":{}})"}) {
    EXPECT_EQ(reply(r, bad)["ok"], false) << bad;
  }
  EXPECT_EQ(reply(r, R"({"cmd":"echo","args":[1]})")["ok"], false);
}

TEST(CommandRegistry, RepliesStayValidJsonWithInvalidUtf8InResults) {
  CommandRegistry r;
  r.add("path", [](const Json&) -> Result<Json> { return Json(std::string("/tmp/\xff.md")); });
  auto answer = reply(r, R"({"cmd":"path"})");
  EXPECT_EQ(answer["result"], "/tmp/\xEF\xBF\xBD.md");
}

TEST(CommandRegistry, ReadsStringLists) {
  Json args = Json::parse(R"({"paths":["/a","/b"],"bad":[1],"scalar":"x"})");
  EXPECT_EQ(*read_string_list(args, "paths", "allow_paths"), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(read_string_list(args, "bad", "allow_paths").error(),
            "invalid args `bad` for command `allow_paths`: invalid type: number, expected a string");
  EXPECT_EQ(read_string_list(args, "scalar", "allow_paths").error(),
            "invalid args `scalar` for command `allow_paths`: invalid type: string, expected a sequence");
  EXPECT_EQ(read_string_list(args, "missing", "allow_paths").error(),
            "command allow_paths missing required key missing");
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

TEST(CommandRegistry, AsynchronousCommandsAnswerLaterExactlyOnce) {
  CommandRegistry r;
  Reply pending;
  r.add_async("later", [&pending](const Json&, Reply reply) { pending = std::move(reply); });
  std::vector<std::string> answers;
  r.handle(R"({"cmd":"later"})", [&answers](std::string text) { answers.push_back(std::move(text)); });
  EXPECT_TRUE(answers.empty());
  pending(Json("done"));
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(Json::parse(answers[0]), (Json{{"ok", true}, {"result", "done"}}));
  EXPECT_EQ(Json::parse(r.handle(R"({"cmd":"later"})"))["error"], "command did not answer synchronously");
}

}  // namespace
}  // namespace tarnel
