/*
 * Drives ShellCore against a fake platform that records events, calls, error lines and the exit
 * code. Much of it turns on the lifecycle record: its ready flag decides whether a menu action
 * goes to the page or waits until frontend_ready hands it over, and whether a quit exits at once
 * or asks the page first. Destroying or rebuilding the main window clears that flag. Further tests
 * cover what surrounds it: file URLs and command-line paths, the order of the setup steps, and the
 * edits to the application menu.
 */
#include <gtest/gtest.h>

#include "core/shell/app_menu.h"
#include "core/shell/shell_core.h"
#include "fake_platform.h"

namespace tarnel {
namespace {

using testing::FakePlatform;
using Sent = FakePlatform::Sent;

// Gives each test a core with one configured window, "main". core is declared last because it is
// built from state and platform. It gets a pointer to context, so a test that clears
// context.windows afterwards changes what the core sees.
struct ShellFixture : ::testing::Test {
  ShellFixture() {
    WindowDefinition main;
    main.label = "main";
    main.url = "index.html";
    context.windows.push_back(main);
    core.set_context(&context);
  }

  // Returns a copy taken inside with, so a test can look at the record without keeping a reference
  // to it.
  FrontendLifecycle lifecycle() {
    return state.lifecycle.with([](FrontendLifecycle& l) { return l; });
  }

  AppContext context;
  FakePlatform platform;
  ShellState state;
  ShellCore core{state, platform};
};

// --- frontend_ready and the menu-action queue --------------------------------

TEST_F(ShellFixture, QueuesMenuActionsUntilReadyAndHandsThemOverOnce) {
  core.handle_menu_event("tray:new-note");
  core.handle_menu_event("settings");
  EXPECT_TRUE(platform.events.empty());

  // Hands over the queued actions in the order they were chosen and marks the page ready.
  // "settings" has become the action "open-settings", the same name that is used in the event
  // further down.
  auto first = core.frontend_ready();
  ASSERT_EQ(first.size(), 2U);
  EXPECT_EQ(first[0].serialize(), R"({"action":"new-note","value":null})");
  EXPECT_EQ(first[1].serialize(), R"({"action":"open-settings","value":null})");
  // The queue was emptied by the first call. The ready line is still written on each call, which
  // is why it appears twice below.
  EXPECT_TRUE(core.frontend_ready().empty());
  EXPECT_EQ(platform.error_lines, (std::vector<std::string>{"TARNEL_FRONTEND_READY", "TARNEL_FRONTEND_READY"}));

  // With the page ready, the same choice is sent as an event and leaves the queue empty.
  core.handle_menu_event("settings");
  EXPECT_EQ(platform.events, (std::vector<Sent>{{"tarnel://open-settings", nullptr}}));
  EXPECT_TRUE(lifecycle().pending_actions.empty());
}

TEST_F(ShellFixture, APageReloadedAfterItsProcessEndedGetsItsMenuActionsAndIsToldOnce) {
  core.frontend_ready();
  // Clears the ready state, so the choice made next is queued.
  core.handle_page_restarted("crashed");
  // Chosen while the page loads again: kept for it, not sent into the void.
  core.handle_menu_event("settings");
  EXPECT_TRUE(platform.events.empty());
  auto handed = core.frontend_ready();
  ASSERT_EQ(handed.size(), 1U);
  EXPECT_EQ(handed[0].action, "open-settings");
  // The restart notice waits for the reloaded page to report ready and is sent during that call,
  // with the reason given above.
  EXPECT_EQ(platform.events, (std::vector<Sent>{{"tarnel://web-process-restarted", Json{{"reason", "crashed"}}}}));
  // A further ready call does not repeat the notice: the count stays at 1.
  core.frontend_ready();
  EXPECT_EQ(platform.events.size(), 1U);
}

TEST_F(ShellFixture, RoutesMenuIdsToWindowWorkAndActions) {
  core.frontend_ready();
  // One menu id with the events it should send and whether it brings the window to the front. Ids
  // are matched with their case, and whatever follows "shortcut:" is passed on whole, so
  // "shortcut:a:b" gives "a:b" and "shortcut:" gives an empty value.
  struct Case {
    std::string id;
    std::vector<Sent> events;
    bool shows;
  };
  // Exact ids first, then the "shortcut:" prefix; everything else is ignored.
  const std::vector<Case> cases{
      {"settings", {{"tarnel://open-settings", nullptr}}, true},
      {"close-note", {{"tarnel://close-note", nullptr}}, false},
      {"tray:show", {}, true},
      {"tray:new-note", {{"tarnel://new-note", nullptr}}, true},
      {"tray:settings", {{"tarnel://open-settings", nullptr}}, true},
      {"tray:edit-shortcuts", {{"tarnel://open-settings", "shortcuts"}}, true},
      {"shortcut:abc", {{"tarnel://run-shortcut", "abc"}}, true},
      {"shortcut:", {{"tarnel://run-shortcut", ""}}, true},
      {"shortcut:a:b", {{"tarnel://run-shortcut", "a:b"}}, true},
      {"tray:sync-status", {}, false},
      {"Settings", {}, false},
      {"TRAY:SHOW", {}, false},
      {"shortcut", {}, false},
      {"", {}, false},
  };
  for (const auto& c : cases) {
    // The records and the visible flag are reset for each row; otherwise a window shown by one row
    // would count for the next.
    platform.events.clear();
    platform.calls.clear();
    platform.visible = false;
    core.handle_menu_event(c.id);
    EXPECT_EQ(platform.events, c.events) << c.id;
    EXPECT_EQ(platform.visible, c.shows) << c.id;
    if (c.shows) {
      // The order matters here: the window is shown and restored before it is given the focus.
      EXPECT_EQ(platform.calls, (std::vector<std::string>{"show", "unminimize", "focus"})) << c.id;
    }
  }
}

TEST_F(ShellFixture, CloseNoteLeavesAHiddenWindowHidden) {
  core.frontend_ready();
  // A close request on the main window returns true and hides the window instead of destroying it.
  // The page lives on, so it stays ready and later choices are still sent to it.
  EXPECT_TRUE(core.handle_window_event("main", WindowEvent::kCloseRequested));
  EXPECT_FALSE(platform.visible);
  core.handle_menu_event("close-note");
  EXPECT_FALSE(platform.visible);
  EXPECT_EQ(platform.events, (std::vector<Sent>{{"tarnel://close-note", nullptr}}));
  EXPECT_TRUE(lifecycle().ready);
}

TEST_F(ShellFixture, AChoiceThatRebuildsAMissingWindowQueuesItsActionForTheNewPage) {
  core.frontend_ready();
  // The destroyed event clears the ready flag. The fake does not drop its window by itself, so the
  // next line does that.
  core.handle_window_event("main", WindowEvent::kDestroyed);
  platform.window = false;
  EXPECT_FALSE(lifecycle().ready);

  core.handle_menu_event("tray:edit-shortcuts");
  EXPECT_EQ(platform.builds, 1);
  // The choice built a new window, but its page has not reported ready yet. Sending the event now
  // would lose it, so the action is held for frontend_ready.
  EXPECT_TRUE(platform.events.empty());
  auto handed = core.frontend_ready();
  ASSERT_EQ(handed.size(), 1U);
  EXPECT_EQ(handed[0], (MenuAction{"open-settings", "shortcuts"}));
}

TEST_F(ShellFixture, ShowFailuresFromMenusAreDroppedAndTheActionStillQueues) {
  // Without a window and without a definition to rebuild it from, showing the window must fail.
  context.windows.clear();
  platform.window = false;
  core.handle_menu_event("tray:settings");
  // The same failure that the menu choice swallowed is returned to a direct caller.
  EXPECT_EQ(core.show_main_window().error(), "The main window configuration is missing.");
  EXPECT_EQ(core.frontend_ready().size(), 1U);
}

// --- the main window ---------------------------------------------------------

TEST_F(ShellFixture, ShowMainWindowRebuildsOnlyAMissingWindow) {
  core.frontend_ready();
  ASSERT_TRUE(core.show_main_window().ok());
  EXPECT_EQ(platform.builds, 0);
  EXPECT_TRUE(lifecycle().ready) << "showing an existing window keeps its page and its ready state";

  platform.window = false;
  platform.calls.clear();
  ASSERT_TRUE(core.show_main_window().ok());
  // A missing window is built first and then goes through the same three steps as an existing one.
  // Its page is new, so ready is cleared below.
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"build main", "show", "unminimize", "focus"}));
  EXPECT_FALSE(lifecycle().ready);
}

TEST_F(ShellFixture, ShowMainWindowReportsTheFirstFailureAndLeavesReadyCleared) {
  core.frontend_ready();
  platform.window = false;
  // The build is made to fail, yet ready must be false afterwards: the old page is gone whether or
  // not a new window comes up.
  platform.fail_build = "cannot build";
  EXPECT_EQ(core.show_main_window().error(), "cannot build");
  EXPECT_FALSE(lifecycle().ready);

  platform.fail_build.reset();
  platform.fail_show = "cannot show";
  platform.calls.clear();
  EXPECT_EQ(core.show_main_window().error(), "cannot show");
  // After the failed show, neither unminimize nor focus is tried.
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"build main", "show"}));

  context.windows.clear();
  // Set once more so that the call needs a rebuild, which is where the missing definition matters.
  platform.window = false;
  EXPECT_EQ(core.show_main_window().error(), "The main window configuration is missing.");
}

TEST_F(ShellFixture, WindowEventsOfOtherWindowsAreIgnored) {
  core.frontend_ready();
  // False means the event was not handled. Labels are compared with their case, so "Main" is
  // another window than "main" and its destruction does not clear ready.
  EXPECT_FALSE(core.handle_window_event("settings", WindowEvent::kCloseRequested));
  EXPECT_FALSE(core.handle_window_event("Main", WindowEvent::kDestroyed));
  EXPECT_TRUE(platform.visible);
  EXPECT_TRUE(lifecycle().ready);
}

// --- the quit handshake ----------------------------------------------------------

TEST_F(ShellFixture, QuitBeforeReadyExitsAtOnceAndEmitsNothing) {
  core.handle_menu_event("tray:quit");
  // No page is ready to answer, so the quit confirms itself and exits with code 0.
  EXPECT_EQ(platform.exit_code, 0);
  EXPECT_TRUE(platform.events.empty());
  EXPECT_FALSE(lifecycle().quit_confirmed) << "the exit request consumed the confirmation";
}

TEST_F(ShellFixture, QuitWhileReadyAsksThePageEachTimeAndExitsOnlyAfterConfirmation) {
  core.frontend_ready();
  core.handle_menu_event("tray:quit");
  core.handle_menu_event("tray:quit");
  EXPECT_FALSE(platform.exit_code);
  // Two quits give two requests. The page is asked again on each choice, and the first request
  // alone does not lead to an exit.
  EXPECT_EQ(platform.events, (std::vector<Sent>{{"tarnel://request-quit", nullptr}, {"tarnel://request-quit", nullptr}}));
  EXPECT_TRUE(lifecycle().pending_actions.empty()) << "a quit is never queued";

  // This is the page's answer: it sets the confirmation and requests the exit, and that request
  // uses the confirmation up.
  core.confirm_quit();
  EXPECT_EQ(platform.exit_code, 0);
  EXPECT_FALSE(lifecycle().quit_confirmed);
}

TEST_F(ShellFixture, QuitWithTheWindowGoneExitsAndClearsReady) {
  core.frontend_ready();
  platform.window = false;
  // The flag still says ready, but there is no window to ask. The quit therefore exits, clears the
  // stale flag and sends no event.
  core.request_application_quit();
  EXPECT_EQ(platform.exit_code, 0);
  EXPECT_TRUE(platform.events.empty());
  EXPECT_FALSE(lifecycle().ready);
}

TEST_F(ShellFixture, ExitRequestsPassTheGateByState) {
  // The first three flags are the state before an exit request; the last two say whether the
  // program exits and what ready should be afterwards. Example: with the window missing and ready
  // set, the request exits and leaves ready cleared, while a confirmed request exits and leaves
  // ready as it was.
  struct Case {
    const char* name;
    bool window;
    bool ready;
    bool confirmed;
    bool exits;
    bool ready_after;
  };
  const Case cases[] = {
      {"confirmed", true, true, true, true, true},
      {"window missing", false, true, false, true, false},
      {"page not ready", true, false, false, true, false},
      {"ready: held and asked", true, true, false, false, true},
  };
  for (const auto& c : cases) {
    // Each row gets its own platform, state and core, because the exit code and the events of one
    // row would otherwise carry over into the next.
    FakePlatform p;
    ShellState s;
    ShellCore shell(s, p);
    p.window = c.window;
    // Sets the flags directly, so that combinations such as ready with a missing window need no
    // run of events to reach them.
    s.lifecycle.with([&](FrontendLifecycle& l) {
      l.ready = c.ready;
      l.quit_confirmed = c.confirmed;
    });
    shell.handle_exit_request(0);
    EXPECT_EQ(p.exit_code.has_value(), c.exits) << c.name;
    // A held request sends exactly one event; a request that exits sends none.
    EXPECT_EQ(p.events.size(), c.exits ? 0U : 1U) << c.name;
    auto after = s.lifecycle.with([](FrontendLifecycle& l) { return l; });
    EXPECT_FALSE(after.quit_confirmed) << c.name << ": a confirmation covers exactly one exit request";
    EXPECT_EQ(after.ready, c.ready_after) << c.name;
  }
}

TEST_F(ShellFixture, ConfirmQuitWithNothingPendingExits) {
  // Confirming works without an earlier quit request, and before the page is ready.
  core.confirm_quit();
  EXPECT_EQ(platform.exit_code, 0);
}

TEST(LockedRecordDeathTest, APoisonedRecordIsFatalWithItsLockText) {
  ShellState state;
  // An exception thrown inside with reaches the caller but leaves the record marked as poisoned,
  // since its contents may be half changed.
  EXPECT_THROW(state.tray.with([](TrayStatePayload&) -> int { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
  // The next use of the record ends the process. EXPECT_DEATH runs the statement in a child
  // process, so the test program itself goes on, and matches the error output against the text.
  EXPECT_DEATH(state.tray.with([](TrayStatePayload&) {}), "tray state lock");
}

// --- opened files and the setup hook ----------------------------------------------

TEST(OpenedFiles, TurnsLocalFileUrlsIntoPaths) {
  // Five of the eight URLs come back. An empty host and "localhost" count as local and the
  // scheme's case does not matter; another host, another scheme and a file URL without a rooted
  // path are dropped. Escapes are decoded, and a byte that is not valid UTF-8, such as FF, becomes
  // the replacement character EF BF BD.
  EXPECT_EQ(opened_file_paths({"file:///home/me/My%20Notes/a.md", "file://localhost/tmp/b.md",
                               "FILE:///tmp/%C3%BC.md", "file:///tmp/bad%FF.md", "file://server/share/c.md",
                               "https://example.com/d.md", "file:relative.md", "file:///folder/"}),
            (std::vector<std::string>{"/home/me/My Notes/a.md", "/tmp/b.md", "/tmp/ü.md", "/tmp/bad\xEF\xBF\xBD.md",
                                      "/folder/"}));
}

TEST(MarkdownArgs, ResolvesRelativeNamesInTheLaunchFolder) {
  // Relative names are joined to the folder and then normalised, so "sub/../c.md" in "/w" becomes
  // "/w/c.md". Absolute names stay as they are.
  EXPECT_EQ(resolve_against({"a.md", "/abs/b.md", "sub/../c.md"}, "/w"),
            (std::vector<std::string>{"/w/a.md", "/abs/b.md", "/w/c.md"}));
  EXPECT_EQ(resolve_against({"a.md"}, "/"), (std::vector<std::string>{"/a.md"}));
  // One note, one name, however the launch spelled it.
  EXPECT_EQ(resolve_against({"./a.md", "../w/a.md", ".//a.md"}, "/w/"),
            (std::vector<std::string>{"/w/a.md", "/w/a.md", "/w/a.md"}));
  // The URL with a foreign host is dropped, so three arguments give two paths.
  EXPECT_EQ(resolve_against({"file:///n/My%20Note.md", "file://host/x.md", "FILE:///n/b.md"}, "/w"),
            (std::vector<std::string>{"/n/My Note.md", "/n/b.md"}))
      << "launchers pass file URLs";
}

TEST(MarkdownArgs, KeepsMarkdownPathsInOrderAndSkipsTheProgram) {
  // The first argument is skipped whatever it is, and the rest are chosen by extension without
  // regard to case. They are returned as typed; making them absolute is left to resolve_against.
  EXPECT_EQ(markdown_paths_from_args({"/usr/bin/tarnel", "notes/a.md", "B.MARKDOWN", "c.txt"}),
            (std::vector<std::string>{"notes/a.md", "B.MARKDOWN"}));
  EXPECT_TRUE(markdown_paths_from_args({"/usr/bin/x.md"}).empty()) << "the program path is never a note";
  EXPECT_TRUE(markdown_paths_from_args({}).empty());
  // The last name has the Kelvin sign, bytes E2 84 AA, in place of K; Unicode lowercasing turns it
  // into a plain k. The literal is split after \xAA because the D that follows would otherwise be
  // read as a further hex digit.
  for (const char* yes : {"a.md", "A.Md", ".md", "x.markdown", "x.MarkDown", "note.MAR\xE2\x84\xAA" "DOWN"}) {
    EXPECT_TRUE(is_markdown_arg(yes)) << yes;
  }
  for (const char* no : {"a.mdx", "md", "a.md.txt", "a.m d", "a.mark", ""}) EXPECT_FALSE(is_markdown_arg(no)) << no;
}

// Stands in for the grant store and notes each path and regrant mode in call order. The path in
// fail_on is refused before anything is noted, so granted lists successful grants only.
struct RecordingGrants : PathGrants {
  std::vector<std::string> granted;
  std::vector<Regrant> regrants;
  std::optional<std::string> fail_on;
  Status grant(std::string_view path, Regrant regrant) override {
    if (fail_on && path == *fail_on) return Error{"cannot grant " + std::string(path)};
    granted.emplace_back(path);
    regrants.push_back(regrant);
    return ok_status();
  }
  [[nodiscard]] bool allows(std::string_view) const override { return false; }
  [[nodiscard]] bool allows_as_given(std::string_view) const override { return false; }
  [[nodiscard]] std::vector<Grant> snapshot() const override { return {}; }
};

TEST_F(ShellFixture, SetupQueuesTheCommandLinesMarkdownPathsAndSkipsMenuEditsWithoutAMenu) {
  RecordingGrants grants;
  core.set_grants(&grants);
  std::vector<std::string> order;
  SetupSteps steps;
  // Each step appends its name to order, so the comparison below proves the sequence: the late
  // facilities as listed, then the tray.
  steps.late_facilities = {[&] { order.emplace_back("updater"); return ok_status(); },
                           [&] { order.emplace_back("process"); return ok_status(); }};
  steps.install_tray = [&] {
    order.emplace_back("tray");
    return ok_status();
  };
  // The program name and c.txt fall away, and "notes/a.md" is resolved against "/home/u".
  ASSERT_TRUE(core.setup_app({"tarnel", "notes/a.md", "/n/B.MARKDOWN", "c.txt"}, "/home/u", steps).ok());
  EXPECT_EQ(order, (std::vector<std::string>{"updater", "process", "tray"}));
  const std::vector<std::string> delivered{"/home/u/notes/a.md", "/n/B.MARKDOWN"};
  EXPECT_EQ(grants.granted, delivered);
  EXPECT_EQ(grants.regrants, std::vector<Regrant>(2, Regrant::kTakeCurrent))
      << "the person named these paths just now: their grants stand for what is there now";
  // The page is not ready at this point, yet the event is sent at once, unlike a menu action. The
  // paths are kept as well, for a page that was not listening and asks later.
  EXPECT_EQ(platform.events, (std::vector<Sent>{{"tarnel://open-files", Json(delivered)}}));
  EXPECT_EQ(core.take_pending_open_files(), delivered);
  // Taking the paths empties the list, so a second call cannot open the same files again.
  EXPECT_TRUE(core.take_pending_open_files().empty());
}

TEST_F(ShellFixture, SetupWithNoFilesSendsNothingAndStopsAtTheFirstFailure) {
  SetupSteps steps;
  // Two items are enough for an insertion at index 2 to work, so a count of 2 at the end shows
  // that the edit was not run.
  AppMenu menu{{MenuEntry::submenu("Tarnel", {MenuEntry::item("a", "A", ""), MenuEntry::item("b", "B", "")})}};
  steps.app_menu = &menu;
  steps.install_tray = [] { return Status(Error{"no status item"}); };
  EXPECT_EQ(core.setup_app({"tarnel"}, "/", steps).error(), "no status item");
  EXPECT_TRUE(platform.events.empty());
  EXPECT_EQ(menu.entries[0].children.size(), 2U) << "a failed status item leaves the menu unedited";
}

TEST_F(ShellFixture, AFailedGrantOfOpenedFilesIsReportedAndDropsTheDelivery) {
  RecordingGrants grants;
  grants.fail_on = "/b.md";
  core.set_grants(&grants);
  // Grants are made in order and stop at the first failure: /a.md is granted, /b.md fails and
  // /c.md is not tried.
  core.deliver_open_files({"/a.md", "/b.md", "/c.md"});
  EXPECT_EQ(platform.error_lines,
            (std::vector<std::string>{"failed to extend fs scope for opened files: cannot grant /b.md"}));
  EXPECT_EQ(grants.granted, (std::vector<std::string>{"/a.md"})) << "earlier grants stay";
  EXPECT_TRUE(core.take_pending_open_files().empty());
  // Nothing is sent or kept for later, not even for the path that was granted.
  EXPECT_TRUE(platform.events.empty());
}

// --- the application menu ----------------------------------------------------------

AppMenu mac_menu() {
  using P = PredefinedItem;
  auto pre = MenuEntry::predefined_item;
  // The tests below reach into this menu by position: entry 0 is the application submenu with
  // eight items, entry 1 is File, and entry 3 is Window with its close item at index 2. Reordering
  // it means changing those indexes.
  return AppMenu{{
      MenuEntry::submenu("Tarnel", {pre(P::kAbout), pre(P::kSeparator), pre(P::kServices), pre(P::kSeparator),
                                    pre(P::kHide), pre(P::kHideOthers), pre(P::kSeparator), pre(P::kQuit)}),
      MenuEntry::submenu("File", {pre(P::kCloseWindow)}),
      MenuEntry::submenu("Edit", {pre(P::kUndo), pre(P::kRedo), pre(P::kSeparator), pre(P::kCopy)}),
      MenuEntry::submenu("Window", {pre(P::kMinimize), pre(P::kSeparator), pre(P::kCloseWindow)}),
  }};
}

TEST(ApplicationMenu, PutsSettingsAfterAboutAndCloseNoteInPlaceOfTheCloseItem) {
  AppMenu menu = mac_menu();
  ASSERT_TRUE(edit_application_menu(menu).ok());
  const auto& app = menu.entries[0].children;
  // Eight items plus one. Settings goes in at index 2, behind About and the separator that follows
  // it.
  ASSERT_EQ(app.size(), 9U);
  EXPECT_EQ(app[2].id, "settings");
  EXPECT_EQ(app[2].text, "Settings\u2026");
  EXPECT_EQ(app[2].accelerator, "Cmd+,");
  EXPECT_TRUE(app[2].enabled);
  const auto& file = menu.entries[1].children;
  // The count of 1 shows a replacement: the predefined close item is gone and Close Note has its
  // place.
  ASSERT_EQ(file.size(), 1U);
  EXPECT_EQ(file[0].id, "close-note");
  EXPECT_EQ(file[0].text, "Close Note");
  EXPECT_EQ(file[0].accelerator, "Cmd+W");
  EXPECT_TRUE(is_default_close_item(menu.entries[3].children[2])) << "the Window submenu keeps its own items";
}

TEST(ApplicationMenu, LeavesMenusOfAnotherShapeAlone) {
  // No menu entries, a first entry that is not a submenu, one entry only, a
  // second submenu without a close item.
  AppMenu empty;
  EXPECT_TRUE(edit_application_menu(empty).ok());
  EXPECT_TRUE(empty.entries.empty());

  AppMenu not_sub{{MenuEntry::item("x", "X", ""), MenuEntry::item("y", "Y", "")}};
  EXPECT_TRUE(edit_application_menu(not_sub).ok());
  EXPECT_TRUE(not_sub.entries[0].children.empty());

  // Without a second entry there is no close item to replace, and the edit still reports success.
  AppMenu one = mac_menu();
  one.entries.resize(1);
  EXPECT_TRUE(edit_application_menu(one).ok());
  EXPECT_EQ(one.entries.size(), 1U);

  // The second submenu has an ordinary item where the close item would be, so it is kept.
  AppMenu no_close = mac_menu();
  no_close.entries[1].children = {MenuEntry::item("new", "New", "Cmd+N")};
  EXPECT_TRUE(edit_application_menu(no_close).ok());
  EXPECT_EQ(no_close.entries[1].children[0].id, "new");

  AppMenu short_app{{MenuEntry::submenu("Tarnel", {MenuEntry::predefined_item(PredefinedItem::kAbout)})}};
  // Insertion at index 2 needs at least two items in front. This is the one shape in this test
  // that gives an error instead of being passed over.
  EXPECT_FALSE(edit_application_menu(short_app).ok()) << "index 2 of a one-item submenu is past its end";
}

TEST(ApplicationMenu, OnlyThePredefinedCloseItemIsTheDefaultCloseItem) {
  EXPECT_TRUE(is_default_close_item(MenuEntry::predefined_item(PredefinedItem::kCloseWindow)));
  EXPECT_FALSE(is_default_close_item(MenuEntry::predefined_item(PredefinedItem::kQuit)));
  EXPECT_FALSE(is_default_close_item(MenuEntry::predefined_item(PredefinedItem::kSeparator)));
  // An ordinary item with the same wording and key does not count: the kind of entry decides, not
  // its id, text or accelerator.
  EXPECT_FALSE(is_default_close_item(MenuEntry::item("close", "Close Window", "Cmd+W")));
  EXPECT_FALSE(is_default_close_item(MenuEntry::submenu("Close", {})));
}

}  // namespace
}  // namespace tarnel
