/*
 * Drives shell commands from request text to JSON reply. A call enters CommandBridge, which checks
 * the text and the caller against the permission tables, then reaches a handler in CommandRegistry
 * that works on the shell core or on recording fakes. Tests compare the exact error texts and also
 * look at the fakes, because a refused call must leave no effect. Later tests feed the bridge raw
 * messages and posted bodies, where nesting, trailing bytes, keys and text encoding matter. One
 * test uses a registry alone, without bridge or permissions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/bridge/command_bridge.h"
#include "core/shell/dispatcher.h"
#include "facilities/temp_dir.h"
#include "facilities/test_scope.h"
#include "fake_platform.h"

namespace tarnel {
namespace {

using testing::FakePlatform;

// One object plays the trash, both secret stores and the tray menu. It records what reaches it, so
// a test can tell a refused call from one that was carried out.
struct FakeServices : Trash, SecretStore, TrayMenu {
  std::vector<std::string> trashed;
  std::map<std::pair<std::string, std::string>, std::string> secrets;
  std::vector<TrayStatePayload> rebuilt;
  // While this is set, rebuild fails with its text; resetting it makes rebuild succeed again.
  std::optional<std::string> fail_rebuild;

  Status move_to_trash(const std::string& path) override {
    trashed.push_back(path);
    return ok_status();
  }
  Status set(const std::string& s, const std::string& a, const std::string& secret) override {
    secrets[{s, a}] = secret;
    return ok_status();
  }
  Result<std::optional<std::string>> get(const std::string& s, const std::string& a) override {
    auto it = secrets.find({s, a});
    // An absent secret is a success without a value, which a command answers as null.
    if (it == secrets.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status remove(const std::string& s, const std::string& a) override {
    // Erasing a missing entry does nothing, so deleting twice succeeds both times.
    secrets.erase({s, a});
    return ok_status();
  }
  Status rebuild(const TrayStatePayload& payload) override {
    // The payload is recorded before the failure is returned, so a failed rebuild still counts as
    // attempted.
    rebuilt.push_back(payload);
    if (fail_rebuild) return Error{*fail_rebuild};
    return ok_status();
  }
};

struct DispatchFixture : ::testing::Test {
  // Wires the core, the services and the registry together. The core gets pointers to members of
  // this fixture, so a test can change the context afterwards and the core sees the change.
  DispatchFixture() {
    WindowDefinition main;
    main.label = "main";
    context.windows.push_back(main);
    core.set_context(&context);
    core.set_grants(&grants);
    ShellServices services;
    services.grants = &grants;
    services.scope = &scope;
    services.trash = &fakes;
    // The keychain and the credentials file share the same fake and therefore one map of secrets.
    // A test that must tell the two stores apart needs separate objects.
    services.keychain = &fakes;
    services.credentials_file = &fakes;
    services.tray = &fakes;
    // Records the request after its arguments were decoded and answers with a made-up path, so no
    // file needs to exist.
    services.resolve_attachment = [this](const AttachmentRequest& r) -> Result<std::optional<std::string>> {
      attachment_requests.push_back(r);
      return std::optional<std::string>("/lib/" + r.requested_path);
    };
    register_shell_commands(registry, core, services);
    // These two handlers are both registered, so a difference between their replies comes from the
    // permission tables, not from the lookup.
    registry.add("plugin:fs|read", [](const Json&) -> Result<Json> { return Json("read"); });
    registry.add("plugin:fs|copy_file", [this](const Json&) -> Result<Json> {
      copied = true;
      return Json(nullptr);
    });
  }

  /// Sends one call through the bridge as the main view would.
  Json call(const std::string& cmd, const Json& args = Json::object(),
            const CommandCaller& caller = {"main", "main", ExecutionContext::kLocal}) {
    // Stays empty if the callback does not run before handle returns. That fails the expectation
    // and gives back a null value, so the test goes on without dereferencing an empty optional.
    std::optional<std::string> answer;
    bridge.handle(Json{{"cmd", cmd}, {"args", args}}.dump(), caller, [&](std::string text) { answer = text; });
    EXPECT_TRUE(answer) << cmd << " was not answered";
    return answer ? Json::parse(*answer) : Json();
  }
  // An unexpected success comes back as "ok: " and the whole reply, so a comparison with an error
  // text fails and shows what was answered.
  std::string error_of(const std::string& cmd, const Json& args = Json::object()) {
    Json reply = call(cmd, args);
    return reply["ok"] == false ? reply["error"].get<std::string>() : "ok: " + reply.dump();
  }

  // Order matters from here on: core is built from state and platform, and bridge from tables and
  // registry, so those must be declared first. The registry is still empty when the bridge is
  // built; commands added later, even inside a test, are found.
  AppContext context;
  FakePlatform platform;
  ShellState state;
  ShellCore core{state, platform};
  InMemoryPathGrants grants;
  // The scope holds /tmp, which is why the trash tests use paths below it as the permitted ones.
  testing::FolderScope scope{{"/tmp"}};
  FakeServices fakes;
  std::vector<AttachmentRequest> attachment_requests;
  bool copied = false;
  CommandRegistry registry;
  PermissionTables tables = PermissionTables::standard();
  CommandBridge bridge{tables, registry};
};

TEST_F(DispatchFixture, RejectsArgumentsWithTheBridgesTexts) {
  // The texts name the argument, the command and the reason. With several keys missing, the first
  // one is reported: keychain_set without arguments names service, not secret. Arguments sent as
  // an array count as having no keys, and one wrong element fails a whole list.
  const std::tuple<const char*, Json, const char*> cases[] = {
      {"keychain_set", {{"service", "app.tarnel"}, {"account", "a"}},
       "invalid args `secret` for command `keychain_set`: command keychain_set missing required key secret"},
      {"keychain_set", Json::object(),
       "invalid args `service` for command `keychain_set`: command keychain_set missing required key service"},
      {"move_to_trash", {{"path", 5}},
       "invalid args `path` for command `move_to_trash`: invalid type: integer `5`, expected a string"},
      {"move_to_trash", {{"path", nullptr}},
       "invalid args `path` for command `move_to_trash`: invalid type: null, expected a string"},
      {"allow_paths", {{"paths", true}},
       "invalid args `paths` for command `allow_paths`: invalid type: boolean `true`, expected a sequence"},
      {"allow_paths", {{"paths", {"/a", 1}}},
       "invalid args `paths` for command `allow_paths`: invalid type: integer `1`, expected a string"},
      {"resolve_library_attachment", {{"root", "/lib"}, {"notePath", "a.md"}, {"requestedPath", "x.png"}},
       "invalid args `indexedPaths` for command `resolve_library_attachment`: command resolve_library_attachment "
       "missing required key indexedPaths"},
      {"set_tray_state", Json::object(),
       "invalid args `state` for command `set_tray_state`: command set_tray_state missing required key state"},
      {"set_tray_state", {{"state", nullptr}},
       "invalid args `state` for command `set_tray_state`: invalid type: null, expected struct TrayStatePayload"},
      {"set_tray_state", {{"state", {{"syncLabel", "s"}, {"shortcuts", Json::array()}}}},
       "invalid args `state` for command `set_tray_state`: missing field `hasMoreShortcuts`"},
      {"keychain_get", Json::array({"app.tarnel", "a"}),
       "invalid args `service` for command `keychain_get`: command keychain_get missing required key service"},
  };
  for (const auto& [cmd, args, error] : cases) EXPECT_EQ(error_of(cmd, args), error) << cmd << " " << args;
  // Decoding fails before a service is called, so the fakes must have seen nothing.
  EXPECT_TRUE(fakes.secrets.empty());
  EXPECT_TRUE(fakes.trashed.empty());
  EXPECT_TRUE(fakes.rebuilt.empty());
}

// A grant is tied to what the path led to when it was given. Were it tied to the name alone,
// swapping the folder for a link would widen access at the next repeated grant.
TEST_F(DispatchFixture, AllowPathsKeepsWhatAPathWasGrantedForUntilThePersonChoosesItAgain) {
  testing::TempDir t;
  std::filesystem::create_directories(t / "lib");
  std::filesystem::create_directories(t / "out");
  ASSERT_EQ(call("allow_paths", {{"paths", {t / "lib"}}})["ok"], true);
  // From here the name lib leads to out. The repeated grant below must not follow it there.
  std::filesystem::rename(t / "lib", t / "lib.old");
  std::filesystem::create_directory_symlink(t / "out", t / "lib");
  // The page grants its sources again at its next start.
  ASSERT_EQ(call("allow_paths", {{"paths", {t / "lib"}}})["ok"], true);
  EXPECT_FALSE(grants.allows(t / "out/secret.png"));
  // The person drops the folder on the window (or picks it in a dialog).
  scope.note_dropped(t / "lib");
  ASSERT_EQ(call("allow_paths", {{"paths", {t / "lib"}}})["ok"], true);
  EXPECT_TRUE(grants.allows(t / "out/secret.png"));
}

TEST_F(DispatchFixture, UnknownNamesAreNotFoundIncludingNearMisses) {
  for (const char* name : {"Allow_Paths", "allow_paths ", "allowpaths", "no_such_command"}) {
    // Names are compared exactly, without folding case or trimming, and the error repeats the name
    // as sent, trailing space included.
    EXPECT_EQ(error_of(name, {{"paths", {"/x"}}}), std::string("Command ") + name + " not found");
  }
  // A near miss must not run allow_paths under another spelling.
  EXPECT_TRUE(grants.snapshot().empty());
}

TEST_F(DispatchFixture, RunsTheCommandsWithTheirResults) {
  EXPECT_EQ(call("allow_paths", {{"paths", Json::array()}})["result"], nullptr);
  EXPECT_EQ(call("allow_paths", {{"paths", {"/tmp/a.md", "/tmp/a.md"}}})["result"], nullptr);
  EXPECT_EQ(grants.snapshot().size(), 1U) << "a path granted again is looked at again, not doubled";
  // Relative and empty paths are single-file grants that no command reaches.
  EXPECT_EQ(call("allow_paths", {{"paths", {"", "notes/a.md"}}})["result"], nullptr);
  EXPECT_EQ(grants.snapshot().size(), 1U);

  EXPECT_EQ(call("move_to_trash", {{"path", "/tmp/x.md"}})["result"], nullptr);
  EXPECT_EQ(fakes.trashed, (std::vector<std::string>{"/tmp/x.md"}));

  // Nothing is stored yet, so the answer is a successful null and not an error.
  EXPECT_EQ(call("keychain_get", {{"service", "app.tarnel"}, {"account", "device.id"}})["result"], nullptr);
  call("keychain_set", {{"service", "app.tarnel"}, {"account", "device.id"}, {"secret", "s3"}});
  EXPECT_EQ(call("keychain_get", {{"service", "app.tarnel"}, {"account", "device.id"}})["result"], "s3");
  EXPECT_EQ(call("keychain_delete", {{"service", "app.tarnel"}, {"account", "device.id"}})["result"], nullptr);
  // The second deletion finds nothing and is answered like the first.
  EXPECT_EQ(call("keychain_delete", {{"service", "app.tarnel"}, {"account", "device.id"}})["result"], nullptr);
  call("credentials_file_set", {{"service", "s"}, {"account", "a"}, {"secret", "x"}});
  EXPECT_EQ(call("credentials_file_get", {{"service", "s"}, {"account", "a"}})["result"], "x");

  // The surplus key "extra" is ignored, while a missing one would be an error.
  Json resolved = call("resolve_library_attachment", {{"root", "/lib"},
                                                       {"notePath", "a.md"},
                                                       {"requestedPath", "img/x.png"},
                                                       {"indexedPaths", {"a.md", "img/x.png"}},
                                                       {"extra", 1}});
  EXPECT_EQ(resolved["result"], "/lib/img/x.png");
  ASSERT_EQ(attachment_requests.size(), 1U);
  EXPECT_EQ(attachment_requests[0].indexed_paths, (std::vector<std::string>{"a.md", "img/x.png"}));

  core.deliver_open_files({"/tmp/b.md"});
  // Taking the queue empties it: the first call returns the delivered file, the second an empty
  // array.
  EXPECT_EQ(call("take_pending_open_files")["result"], Json::array({"/tmp/b.md"}));
  EXPECT_EQ(call("take_pending_open_files")["result"], Json::array());
  EXPECT_EQ(call("focus_main_window")["result"], nullptr);
}

TEST_F(DispatchFixture, FrontendReadyIgnoresItsArgumentsAndReturnsTheQueue) {
  // The event arrives before the page has reported itself ready, so it is queued and handed over
  // by the first frontend_ready.
  core.handle_menu_event("settings");
  EXPECT_EQ(call("frontend_ready", Json::array({1, 2}))["result"],
            Json::parse(R"([{"action":"open-settings","value":null}])"));
  // The queue was drained by the call above, so a second report does not repeat the action.
  EXPECT_EQ(call("frontend_ready", {{"anything", true}})["result"], Json::array());
  EXPECT_EQ(platform.error_lines.size(), 2U);
}

TEST_F(DispatchFixture, SetTrayStateStoresThePayloadEvenWhenTheRebuildFails) {
  Json state_arg = {{"syncLabel", "Synced"}, {"shortcuts", Json::array()}, {"hasMoreShortcuts", false}};
  // The first update succeeds, which gives the failing one a different stored label to replace.
  EXPECT_EQ(call("set_tray_state", {{"state", state_arg}})["result"], nullptr);
  fakes.fail_rebuild = "menu failed";
  state_arg["syncLabel"] = "Offline";
  EXPECT_EQ(error_of("set_tray_state", {{"state", state_arg}}), "menu failed");
  // The new label is in place although the command answered with an error, so a failed menu
  // rebuild does not bring back the old state.
  EXPECT_EQ(state.tray.with([](TrayStatePayload& p) { return p.sync_label; }), "Offline");

  // With the rebuild working again, the next error can come only from decoding the payload.
  fakes.fail_rebuild.reset();
  EXPECT_EQ(error_of("set_tray_state", {{"state", {{"syncLabel", "x"}}}}),
            "invalid args `state` for command `set_tray_state`: missing field `shortcuts`");
  EXPECT_EQ(state.tray.with([](TrayStatePayload& p) { return p.sync_label; }), "Offline")
      << "a rejected payload leaves the stored one";
}

TEST_F(DispatchFixture, FocusMainWindowFailsWithoutAWindowDefinition) {
  // With neither an existing window nor a definition to create one from, the command has nothing
  // to show.
  context.windows.clear();
  platform.window = false;
  EXPECT_EQ(error_of("focus_main_window"), "The main window configuration is missing.");
  // The failed attempt must not mark the page as ready.
  EXPECT_FALSE(state.lifecycle.with([](FrontendLifecycle& l) { return l.ready; }));
}

TEST_F(DispatchFixture, ConfirmQuitAnswersAndExits) {
  EXPECT_EQ(call("confirm_quit")["result"], nullptr);
  EXPECT_EQ(platform.exit_code, 0);
}

TEST_F(DispatchFixture, FacilityCommandsPassThePermissionTablesFirst) {
  EXPECT_EQ(call("plugin:fs|read")["result"], "read");
  // The command exists but the tables do not grant it. Compare the next name, which has no handler
  // and is reported as not found.
  EXPECT_EQ(error_of("plugin:fs|copy_file"), "Command plugin:fs|copy_file not allowed by ACL");
  EXPECT_FALSE(copied) << "a refused command never reaches its handler";
  EXPECT_EQ(error_of("plugin:menu|append"), "Command plugin:menu|append not found");
  // The same command that main may run is refused to a caller with another label.
  Json other = call("plugin:fs|read", Json::object(), {"other", "other", ExecutionContext::kLocal});
  EXPECT_EQ(other["error"], "Command plugin:fs|read not allowed by ACL");
  // The shell's own commands are checked too: a remote caller is turned away even from one that
  // takes no arguments.
  Json own = call("take_pending_open_files", Json::object(), {"other", "other", ExecutionContext::kRemote});
  EXPECT_EQ(own["error"], "Command take_pending_open_files not allowed by ACL");
}

TEST(CommandRegistry, AnswersEveryRequestOnce) {
  CommandRegistry r;
  r.add("echo", [](const Json& args) -> Result<Json> { return args.value("value", Json()); });
  r.add("fail", [](const Json&) -> Result<Json> { return Error{"forbidden path: /x"}; });
  // An exception must not escape the registry; its message becomes the error text of an ordinary
  // failed reply.
  r.add("throw", [](const Json&) -> Result<Json> { throw std::runtime_error("broken facility"); });
  auto reply = [&r](std::string_view m) { return Json::parse(r.handle(m)); };

  EXPECT_EQ(reply(R"({"cmd":"echo","args":{"value":[1,"ü"]}})"), (Json{{"ok", true}, {"result", {1, "ü"}}}));
  // Without args the handler still receives an object, since value() throws on any other kind of
  // JSON.
  EXPECT_EQ(reply(R"({"cmd":"echo"})"), (Json{{"ok", true}, {"result", nullptr}}));
  EXPECT_EQ(reply(R"({"cmd":"fail","args":{}})"), (Json{{"ok", false}, {"error", "forbidden path: /x"}}));
  EXPECT_EQ(reply(R"({"cmd":"throw"})"), (Json{{"ok", false}, {"error", "broken facility"}}));
  EXPECT_EQ(reply(R"({"cmd":"nope","args":{}})"), (Json{{"ok", false}, {"error", "Command nope not found"}}));
  // A handler reading keys from arguments that are not an object is
  // answered, not crashed.
  EXPECT_EQ(reply(R"({"cmd":"echo","args":[1]})")["ok"], false);
  // Text that is no JSON object with a string cmd gets one shared error, so no command name is
  // quoted back.
  for (const char* bad : {"", "not json", "[]", R"({"cmd":5})", R"({"args":{}})"}) {
    EXPECT_EQ(reply(bad), (Json{{"ok", false}, {"error", "invalid command request"}})) << bad;
  }
}

TEST_F(DispatchFixture, RefusesPathsThatTheSystemWouldReadDifferentlyAndNothingHappens) {
  // The explicit length keeps the NUL: 13 bytes of path, the NUL and 4 more make 18. A C call
  // would stop at the NUL and act on /tmp/other.md.
  const std::string with_nul("/tmp/other.md\0.new", 18);
  // With its prefix this is 5004 bytes long, above the limit of 4096.
  const std::string too_long = "/tmp" + std::string(5000, 'a');
  const std::tuple<const char*, Json, const char*> cases[] = {
      {"allow_paths", {{"paths", {"/tmp/a", with_nul}}}, "invalid args `paths` for command `allow_paths`: "
                                                         "path contains a NUL character"},
      {"move_to_trash", {{"path", with_nul}},
       "invalid args `path` for command `move_to_trash`: path contains a NUL character"},
      {"move_to_trash", {{"path", too_long}},
       "invalid args `path` for command `move_to_trash`: path is longer than 4096 bytes"},
      {"resolve_library_attachment",
       {{"root", "/lib"}, {"notePath", with_nul}, {"requestedPath", "x.png"}, {"indexedPaths", Json::array()}},
       "invalid args `notePath` for command `resolve_library_attachment`: path contains a NUL character"},
  };
  for (const auto& [cmd, args, error] : cases) EXPECT_EQ(error_of(cmd, args), error) << cmd;
  // The list began with a valid path, yet nothing was granted: one bad entry rejects the list
  // before the first grant.
  EXPECT_TRUE(grants.snapshot().empty());
  EXPECT_TRUE(fakes.trashed.empty());
  EXPECT_TRUE(attachment_requests.empty());
}

TEST_F(DispatchFixture, MovesToTheTrashOnlyWhatTheScopeHolds) {
  EXPECT_EQ(error_of("move_to_trash", {{"path", "/etc/passwd"}}), "forbidden path: /etc/passwd");
  // The dots are resolved before the scope is asked, so starting with /tmp does not help. The
  // error shows the path as it was sent.
  EXPECT_EQ(error_of("move_to_trash", {{"path", "/tmp/../etc/passwd"}}), "forbidden path: /tmp/../etc/passwd");
  EXPECT_EQ(call("move_to_trash", {{"path", "/tmp/./a/../x.md"}})["result"], nullptr);
  // The trash receives the normalised path, the same one the scope was asked about, and neither
  // refused path appears.
  EXPECT_EQ(fakes.trashed, (std::vector<std::string>{"/tmp/x.md"}));
}

TEST_F(DispatchFixture, AnswersRequestsNestedTooDeeplyWithAnErrorBeforeParsingThem) {
  // Deep enough to overflow the stack of any recursive copy of the value.
  std::string deep = R"({"cmd":"allow_paths","args":{"paths":)" + std::string(200'000, '[') +
                     std::string(200'000, ']') + "}}";
  std::optional<std::string> answer;
  // The text goes to the bridge directly, because call() would need a Json value that is itself
  // 200,000 levels deep.
  bridge.handle(deep, {"main", "main", ExecutionContext::kLocal}, [&](std::string text) { answer = text; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(Json::parse(*answer)["error"], "invalid command request: nested deeper than 128 levels");
  // Brackets inside strings are text, not nesting, escaped quotes and
  // backslashes included; nesting after such strings still counts.
  std::string brackets(1000, '[');
  // Puts a quote, backslashes and a newline between the brackets. Serialised, a quote may follow
  // an escaped backslash, so a scanner has to consume escapes in pairs to know where the string
  // ends.
  std::string escapes = "\"" + brackets + "\\\n\\\"" + std::string(200, '{') + "\"";
  EXPECT_EQ(call("allow_paths", {{"paths", {"/tmp/" + brackets}}})["result"], nullptr);
  // The second path ends in a backslash, which is written doubled just before the closing quote.
  // Taking that quote for an escaped one would leave the scanner inside the string.
  EXPECT_EQ(call("allow_paths", {{"paths", {"/tmp/" + escapes, "/tmp/" + escapes + "\\"}}})["result"], nullptr);
  Json nested = "x";
  // Wraps the value 200 times, well past the limit of 128 but shallow enough to build and
  // serialise in the test.
  for (int i = 0; i < 200; ++i) nested = Json::array({nested});
  EXPECT_EQ(call("allow_paths", {{"paths", {"/tmp/" + escapes}}, {"more", nested}})["error"],
            "invalid command request: nested deeper than 128 levels");
}

TEST_F(DispatchFixture, TextAfterTheRequestIsNotIgnored) {
  std::optional<std::string> answer;
  // The literal's length is given so that its leading NUL survives. Reading the message as a C
  // string would stop there and run the command.
  std::string message = std::string(R"({"cmd":"take_pending_open_files"})") + std::string("\0{\"x\":1}", 8);
  bridge.handle(message, {"main", "main", ExecutionContext::kLocal}, [&](std::string text) { answer = text; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(Json::parse(*answer)["error"], "invalid command request");
}

// A posted body is the key, the JSON request, a newline and then the raw text to save. The text
// travels outside the JSON, so it needs no escaping and reaches the handler as the data argument.
TEST_F(DispatchFixture, TakesASavePostedAsOneBodyOnlyBehindTheKey) {
  std::vector<Json> saved;
  registry.add("plugin:fs|write_text_file", [&saved](const Json& args) -> Result<Json> {
    saved.push_back(args);
    return Json(nullptr);
  });
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string save = R"({"cmd":"plugin:fs|write_text_file","args":{"path":"/tmp/a.md","options":{"atomic":true}}})";
  // Yields nothing when the body was not accepted as keyed, and checks that the return value
  // agrees with whether the callback ran.
  auto post = [&](const std::string& body) -> std::optional<Json> {
    std::optional<std::string> answer;
    bool keyed = bridge.handle_posted(body, key, {"main", "main", ExecutionContext::kLocal},
                                      [&](std::string text) { answer = std::move(text); });
    EXPECT_EQ(keyed, answer.has_value()) << body.substr(0, 80);
    return answer ? std::optional<Json>(Json::parse(*answer)) : std::nullopt;
  };

  // The text is every byte after the first newline: NULs, newlines and JSON-looking text included.
  const std::string text = std::string("\xEF\xBB\xBF# T\xC3\xA9te\r\n\0{\"x\":1}\n", 21);
  ASSERT_EQ(post(key + save + "\n" + text), Json({{"ok", true}, {"result", nullptr}}));
  ASSERT_EQ(saved.size(), 1U);
  // The length of 21 takes in the byte order mark, the NUL and the last newline; losing any of
  // them would change the saved file.
  EXPECT_EQ(saved[0]["data"].get<std::string>(), text);
  EXPECT_EQ(saved[0]["path"], "/tmp/a.md");
  EXPECT_EQ(saved[0]["options"]["atomic"], true);
  // A newline with nothing after it saves an empty text. Without the newline the same body is
  // refused below, so a cut-off body cannot pass for an empty file.
  ASSERT_EQ(post(key + save + "\n"), Json({{"ok", true}, {"result", nullptr}}));
  EXPECT_EQ(saved[1]["data"], "");

  // Without this run's key: no answer at all, as for a message.
  for (const std::string& body : {save + "\n" + "x", key.substr(1) + save + "\nx", std::string()}) {
    // The bodies have no key, a key short of its first character, and no bytes at all.
    EXPECT_EQ(post(body), std::nullopt);
  }
  // An empty key is a prefix of any body, so it has to be turned down explicitly rather than
  // matched.
  EXPECT_FALSE(bridge.handle_posted(key + save + "\nx", "", {"main", "main", ExecutionContext::kLocal},
                                    [](std::string) { ADD_FAILURE() << "answered without a key"; }));

  // With 200 brackets this exceeds the limit of 128, which holds for the request part of a posted
  // body as well.
  const std::string deep = R"({"cmd":"plugin:fs|write_text_file","args":{"path":)" + std::string(200, '[') +
                           std::string(200, ']') + "}}";
  // With a valid key the sender gets an answer that says why. Refused are a missing newline,
  // commands that take no separate text, a data argument already present, arguments that are not
  // an object, a NUL after the JSON, deep nesting and malformed UTF-8. One bad sequence sits
  // behind 40 plain bytes, so checking just the start of the text would miss it.
  const std::pair<std::string, std::string> refused[] = {
      {key + save, "invalid command request"},
      {key + R"({"cmd":"allow_paths","args":{"paths":["/tmp"]}})" + "\nx",
       "invalid command request: allow_paths takes no text beside its arguments"},
      {key + R"({"cmd":"plugin:fs|write_file","args":{"path":"/tmp/a.md"}})" + "\nx",
       "invalid command request: plugin:fs|write_file takes no text beside its arguments"},
      {key + R"({"cmd":"plugin:fs|write_text_file","args":{"path":"/tmp/a.md","data":"other"}})" + "\nx",
       "invalid command request"},
      {key + R"({"cmd":"plugin:fs|write_text_file","args":["/tmp/a.md"]})" + "\nx", "invalid command request"},
      {key + R"({"cmd":"plugin:fs|write_text_file","args":{"path":"/tmp/a.md"}})" + std::string(1, '\0') + "\nx",
       "invalid command request"},
      {key + deep + "\nx", "invalid command request: nested deeper than 128 levels"},
      {key + save + "\n" + std::string(40, 'a') + "\xC3(",
       "invalid args `data` for command `write_text_file`: stream did not contain valid UTF-8"},
      {key + save + "\n\xED\xA0\x80", "invalid args `data` for command `write_text_file`: stream did not contain valid UTF-8"},
      {key + save + "\n\xF4\x90\x80\x80", "invalid args `data` for command `write_text_file`: stream did not contain valid UTF-8"},
  };
  for (const auto& [body, error] : refused) {
    auto answer = post(body);
    ASSERT_TRUE(answer) << body.substr(0, 80);
    EXPECT_EQ((*answer)["error"], error) << body.substr(0, 80);
  }
  // The count is still that of the two accepted saves, so no refused body reached the handler.
  EXPECT_EQ(saved.size(), 2U);
}

TEST_F(DispatchFixture, ASaveWhoseTextHoldsALoneSurrogateIsRefusedOnEitherRoadAndWritesNothing) {
  // Counts handler runs for both ways of sending, so one check at the end covers them together.
  int saves = 0;
  registry.add("plugin:fs|write_text_file", [&saves](const Json&) -> Result<Json> {
    ++saves;
    return Json(nullptr);
  });
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string save = R"({"cmd":"plugin:fs|write_text_file","args":{"path":"/tmp/a.md"}})";
  // A message carries the text as JSON, where the page's serialiser
  // escapes a lone half; a body as UTF-8, which has no form for one.
  for (const char* escaped : {R"(\ud800)", R"(\udfff)", R"(\udc00\ud800)", R"(\ud83dx)"}) {
    // The escapes are a high half alone, a low half alone, a pair in the wrong order and a high
    // half followed by a letter. None forms a character, so the whole request is invalid.
    std::optional<std::string> answer;
    bridge.handle(R"({"cmd":"plugin:fs|write_text_file","args":{"path":"/tmp/a.md","data":"a)" + std::string(escaped) +
                      R"(b"}})",
                  {"main", "main", ExecutionContext::kLocal}, [&](std::string text) { answer = std::move(text); });
    ASSERT_TRUE(answer) << escaped;
    EXPECT_EQ(Json::parse(*answer)["error"], "invalid command request") << escaped;
  }
  for (const char* encoded : {"\xED\xA0\x80", "\xED\xBF\xBF", "\xED\xB0\x80\xED\xA0\x80"}) {
    // The same halves written as three-byte sequences: ED A0 80 would be U+D800, ED BF BF would be
    // U+DFFF, and the last case is a reversed pair.
    std::optional<std::string> answer;
    // The return value is true because the key matched; it does not mean that the save was
    // accepted.
    EXPECT_TRUE(bridge.handle_posted(key + save + "\na" + encoded + "b", key, {"main", "main", ExecutionContext::kLocal},
                                     [&](std::string text) { answer = std::move(text); }));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Json::parse(*answer)["error"],
              "invalid args `data` for command `write_text_file`: stream did not contain valid UTF-8");
  }
  // A handler that ran and then failed might already have written something, so the refusal has to
  // come before it.
  EXPECT_EQ(saves, 0);
}

}  // namespace
}  // namespace tarnel
