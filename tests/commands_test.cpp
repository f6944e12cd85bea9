#include <gtest/gtest.h>

#include "core/commands.h"

namespace tarnel {
namespace {

Json reply(const CommandRegistry& r, std::string_view message) { return Json::parse(r.handle(message)); }

TEST(CommandRegistry, RepliesStayValidJsonWithInvalidUtf8InResults) {
  CommandRegistry r;
  r.add("path", [](const Json&) -> Result<Json> { return Json(std::string("/tmp/\xff.md")); });
  auto answer = reply(r, R"({"cmd":"path"})");
  EXPECT_EQ(answer["result"], "/tmp/\xEF\xBF\xBD.md");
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

namespace tarnel {
namespace {

TEST(CommandReplies, APreserializedResultGivesTheSameReplyText) {
  const Json value = {{"path", "/tmp/\xff.md"}, {"text", "\xEF\xBB\xBFline\n\"quoted\""}, {"n", {1, 2.5, nullptr}}};
  EXPECT_EQ(reply_text(Result<Json>(preserialized(value))), reply_text(Result<Json>(value)));
  // Binary values that are not marked stay ordinary results.
  EXPECT_EQ(Json::parse(reply_text(Result<Json>(Json::binary({1, 2})))).at("ok"), true);
}

}  // namespace
}  // namespace tarnel
