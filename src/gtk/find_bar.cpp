// The find bar: a GtkSearchBar over the top of the main view, driving the
// view's WebKitFindController. It floats over the page rather than standing
// above it, so opening it neither resizes the view nor makes the page lay a
// long note out again.
#include "gtk/find_bar.h"

#include <glib.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace tarnel {
namespace {

// No match is missed by this: it only caps how many the engine marks and
// counts at each key, which is the cost of a search in a long note.
constexpr guint kMaxMatches = 1000;
constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// The engine selects each match it finds, in the editor too: a key typed
// after closing the bar would replace the found text. So the bar keeps
// the page's focus and selection from when it opened and puts them back
// when it closes (a caret whose text has gone since becomes a caret after
// the match). The scripts run in a world of their own, which the page can
// neither see nor change.
constexpr char kScriptWorld[] = "tarnel-find";
constexpr char kKeepSelection[] = R"((() => {
  const active = document.activeElement;
  const selection = getSelection();
  const ranges = [];
  for (let i = 0; i < selection.rangeCount; i++) ranges.push(selection.getRangeAt(i).cloneRange());
  const isField = active instanceof HTMLTextAreaElement || active instanceof HTMLInputElement;
  const field = isField && active.selectionStart !== null
    ? [active.selectionStart, active.selectionEnd, active.selectionDirection] : undefined;
  window.kept = { active, ranges, field };
})())";
// The body of an async function: it ends once the page has the focus back
// (or after half a second), so the keys held meanwhile go to the place
// put back, never to the match.
constexpr char kRestoreSelection[] = R"(
  const kept = window.kept;
  window.kept = undefined;
  for (let waited = 0; !document.hasFocus() && waited < 500; waited += 10) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  const selection = getSelection();
  if (!kept) return;
  const { active, ranges, field } = kept;
  if (active && active.isConnected && document.activeElement !== active) active.focus({ preventScroll: true });
  if (field && active.isConnected) {
    active.setSelectionRange(field[0], field[1], field[2]);
  } else if (ranges.length > 0 && ranges.every((r) => r.startContainer.isConnected && r.endContainer.isConnected)) {
    selection.removeAllRanges();
    for (const range of ranges) selection.addRange(range);
  } else if (selection.rangeCount > 0) {
    selection.collapseToEnd();
  }
  // The page hears of the new selection in a task of its own; a key before
  // it would be typed by an editor that still has the match selected.
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
)";
// Longest the keys are held for the page, should it never answer.
constexpr guint kHoldKeysMs = 1000;

struct SeenKey {
  GdkEventType type;
  guint32 time;
  guint16 keycode;
};
constexpr std::size_t kSeenKeys = 8;

struct FindBar {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitFindController* controller = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* status = nullptr;
  gulong key_handler = 0;
  gulong key_release_handler = 0;
  /// Set when the person puts the focus in the page while the bar is open:
  /// the place they chose then stays.
  bool page_focused = false;
  /// Keys pressed between closing and the page having its place back: a
  /// page given the focus takes a moment to know it, and a key typed in
  /// that moment was lost (or went over the match).
  bool holding_keys = false;
  std::vector<GdkEvent*> held_keys;
  guint hold_timer = 0;
  GCancellable* cancellable = nullptr;
  /// The last keys the view took, to know them when the view hands them on.
  std::deque<SeenKey> view_keys;
  /// The key that closed the bar: its release is the bar's too.
  guint16 closing_key = 0;
  FindBarShown shown;
};

/// Tells whether `event` is one the view took: its time and key.
bool seen_by_view(const FindBar& find, const GdkEventKey* event) {
  return std::any_of(find.view_keys.begin(), find.view_keys.end(), [event](const SeenKey& key) {
    return key.type == event->type && key.time == event->time && key.keycode == event->hardware_keycode;
  });
}

void run_in_find_world(WebKitWebView* view, const char* script) {
  webkit_web_view_evaluate_javascript(view, script, -1, kScriptWorld, nullptr, nullptr, nullptr, nullptr);
}

void release_keys(FindBar& find) {
  if (!find.holding_keys) return;
  find.holding_keys = false;
  if (find.hold_timer != 0) g_source_remove(find.hold_timer);
  find.hold_timer = 0;
  std::vector<GdkEvent*> keys;
  keys.swap(find.held_keys);
  for (GdkEvent* key : keys) {
    // Through the window again, as it came: its shortcuts, then the focus.
    if (find.window != nullptr) gtk_widget_event(GTK_WIDGET(find.window), key);
    gdk_event_free(key);
  }
}

gboolean on_hold_timeout(gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  find.hold_timer = 0;
  release_keys(find);
  return G_SOURCE_REMOVE;
}

void on_restored(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  // Cancelled only as the bar goes, with nothing left to release to.
  if (!cancelled) release_keys(*static_cast<FindBar*>(data));
}

void restore_page_place(FindBar& find) {
  find.holding_keys = true;
  find.hold_timer = g_timeout_add(kHoldKeysMs, on_hold_timeout, &find);
  webkit_web_view_call_async_javascript_function(find.view, kRestoreSelection, -1, nullptr, kScriptWorld, nullptr,
                                                 find.cancellable, on_restored, &find);
}

bool is_open(const FindBar& find) { return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(find.bar)) != FALSE; }

void show_status(const FindBar& find, const std::string& text) {
  gtk_label_set_text(GTK_LABEL(find.status), text.c_str());
}

std::string matches_text(guint count) {
  if (count > kMaxMatches) return "More than " + std::to_string(kMaxMatches) + " matches";
  if (count == 1) return "1 match";
  return std::to_string(count) + " matches";
}

void search(FindBar& find) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(find.entry));
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(find.controller);
    show_status(find, "");
    return;
  }
  // What the engine reports with a match found is not the number of
  // matches in the page (it says 1 when it stopped at the first one). The
  // count goes first: counting takes the marks of a search away.
  webkit_find_controller_count_matches(find.controller, text, kFindOptions, kMaxMatches);
  webkit_find_controller_search(find.controller, text, kFindOptions, kMaxMatches);
}

void step(FindBar& find, bool backwards) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(find.entry));
  if (text == nullptr || *text == '\0') return;
  // A search the engine has not started (the text typed within the entry's
  // delay) starts here, so Enter right after typing still finds.
  const char* searched = webkit_find_controller_get_search_text(find.controller);
  if (searched == nullptr || std::string(searched) != text) {
    search(find);
    return;
  }
  if (backwards) {
    webkit_find_controller_search_previous(find.controller);
  } else {
    webkit_find_controller_search_next(find.controller);
  }
}

void open_bar(FindBar& find) {
  if (!is_open(find)) {
    run_in_find_world(find.view, kKeepSelection);
    find.page_focused = false;
    // Told before any search: the page's answer and the searches reach the page in this order.
    if (find.shown) find.shown(true);
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(find.bar), TRUE);
    gtk_widget_realize(find.entry);
    gtk_widget_grab_focus(find.entry);
    if (gtk_entry_get_text_length(GTK_ENTRY(find.entry)) > 0) search(find);
  } else {
    gtk_widget_grab_focus(find.entry);
  }
  gtk_editable_select_region(GTK_EDITABLE(find.entry), 0, -1);
}

void close_bar(FindBar& find) {
  if (is_open(find)) gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(find.bar), FALSE);
}

// Closed by Escape, the close button or `close_bar`: the marks go and the focus
// goes back to the view, whose page keeps its own focused element and
// selection while the view is without the focus.
void on_search_mode(GObject* /*bar*/, GParamSpec* /*spec*/, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  if (is_open(find)) return;
  webkit_find_controller_search_finish(find.controller);
  show_status(find, "");
  gtk_widget_grab_focus(GTK_WIDGET(find.view));
  if (!find.page_focused) restore_page_place(find);
  if (find.shown) find.shown(false);
}

gboolean on_view_focused(GtkWidget* /*view*/, GdkEvent* /*event*/, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  if (is_open(find)) find.page_focused = true;
  return FALSE;
}

// A key the page did not use comes back from the view through the window,
// once the page has said so, and the view lets the next key it gets pass
// without the page. Should the focus have moved to the bar in between (the
// Ctrl of Ctrl+F, pressed just before the F), the bar got it, and the
// view's first key once the bar closed was lost. Handed to the view, it
// passes it on as it expects to.
bool hand_back_to_view(FindBar& find, GdkEventKey* event) {
  if (find.window == nullptr || gtk_window_get_focus(find.window) == GTK_WIDGET(find.view)) return false;
  if (!seen_by_view(find, event)) return false;
  find.view_keys.clear();
  gtk_widget_event(GTK_WIDGET(find.view), reinterpret_cast<GdkEvent*>(event));
  return true;
}

gboolean on_view_key(GtkWidget* /*view*/, GdkEventKey* event, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  find.view_keys.push_back({event->type, event->time, event->hardware_keycode});
  if (find.view_keys.size() > kSeenKeys) find.view_keys.pop_front();
  return FALSE;
}

// The window's keys, before the focused widget sees them: Ctrl+F is the
// shell's and never reaches the page; the stepping keys only while the bar
// is open.
gboolean on_window_key(GtkWidget* /*window*/, GdkEventKey* event, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  if (find.holding_keys) {
    find.held_keys.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return TRUE;
  }
  if (hand_back_to_view(find, event)) return TRUE;
  guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  guint key = gdk_keyval_to_lower(event->keyval);
  bool ctrl = (mods & GDK_CONTROL_MASK) != 0;
  bool shift = (mods & GDK_SHIFT_MASK) != 0;
  bool other = (mods & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  if (other) return FALSE;
  if (key == GDK_KEY_f && ctrl && !shift) {
    open_bar(find);
    return TRUE;
  }
  if (!is_open(find)) return FALSE;
  if ((key == GDK_KEY_F3 && !ctrl) || (key == GDK_KEY_g && ctrl)) {
    step(find, shift);
    return TRUE;
  }
  bool in_entry = gtk_window_get_focus(find.window) == find.entry;
  if (in_entry && !ctrl && (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter)) {
    step(find, shift);
    return TRUE;
  }
  if (in_entry && mods == 0 && key == GDK_KEY_Escape) {
    find.closing_key = event->hardware_keycode;
    close_bar(find);
    return TRUE;
  }
  return FALSE;
}

// A key's release waits with its press.
gboolean on_window_key_release(GtkWidget* /*window*/, GdkEventKey* event, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  if (hand_back_to_view(find, event)) return TRUE;
  if (find.closing_key != 0 && event->hardware_keycode == find.closing_key) {
    find.closing_key = 0;
    return TRUE;
  }
  if (!find.holding_keys) return FALSE;
  find.held_keys.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return TRUE;
}

void on_search_changed(GtkSearchEntry* /*entry*/, gpointer data) { search(*static_cast<FindBar*>(data)); }

void on_counted(WebKitFindController* /*controller*/, guint count, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  if (count > 0 && is_open(find)) show_status(find, matches_text(count));
}

// The engine may tell the page neither of the match it selected nor of the
// scroll to it until its next search: the page hears from the bar instead,
// to move what it shows to a match in text it keeps off screen.
void on_found(WebKitFindController* /*controller*/, guint /*count*/, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  if (find.shown && is_open(find)) find.shown(true);
}

void on_not_found(WebKitFindController* /*controller*/, gpointer data) {
  show_status(*static_cast<FindBar*>(data), "No results");
}

void free_find_bar(gpointer data) {
  auto* find = static_cast<FindBar*>(data);
  g_cancellable_cancel(find->cancellable);
  g_object_unref(find->cancellable);
  if (find->hold_timer != 0) g_source_remove(find->hold_timer);
  for (GdkEvent* key : find->held_keys) gdk_event_free(key);
  if (find->window != nullptr) {
    g_signal_handler_disconnect(find->window, find->key_handler);
    g_signal_handler_disconnect(find->window, find->key_release_handler);
    g_object_remove_weak_pointer(G_OBJECT(find->window), reinterpret_cast<gpointer*>(&find->window));
  }
  g_signal_handlers_disconnect_by_data(find->controller, find);
  g_signal_handlers_disconnect_by_data(find->view, find);
  g_object_unref(find->view);
  g_object_unref(find->controller);
  delete find;
}

}  // namespace

GtkWidget* add_find_bar(GtkWindow* window, WebKitWebView* view, FindBarShown shown) {
  auto* find = new FindBar;
  find->shown = std::move(shown);
  find->cancellable = g_cancellable_new();
  find->window = window;
  // Held by the bar: the overlay drops its child before its own data.
  find->view = WEBKIT_WEB_VIEW(g_object_ref(view));
  find->controller = WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(view)));

  find->entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(find->entry), "Find in note");
  gtk_entry_set_width_chars(GTK_ENTRY(find->entry), 28);
  find->status = gtk_label_new("");
  gtk_style_context_add_class(gtk_widget_get_style_context(find->status), GTK_STYLE_CLASS_DIM_LABEL);
  // Room for the longest count, so the bar does not change width as it counts.
  gtk_label_set_width_chars(GTK_LABEL(find->status), 24);
  gtk_label_set_xalign(GTK_LABEL(find->status), 0.0F);
  auto* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_pack_start(GTK_BOX(row), find->entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), find->status, FALSE, FALSE, 0);

  find->bar = gtk_search_bar_new();
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(find->bar), TRUE);
  gtk_container_add(GTK_CONTAINER(find->bar), row);
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(find->bar), GTK_ENTRY(find->entry));
  gtk_widget_set_valign(find->bar, GTK_ALIGN_START);

  auto* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), find->bar);

  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&find->window));
  find->key_handler = g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key), find);
  find->key_release_handler = g_signal_connect(window, "key-release-event", G_CALLBACK(on_window_key_release), find);
  g_signal_connect(find->bar, "notify::search-mode-enabled", G_CALLBACK(on_search_mode), find);
  g_signal_connect(view, "focus-in-event", G_CALLBACK(on_view_focused), find);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_view_key), find);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_view_key), find);
  g_signal_connect(find->entry, "search-changed", G_CALLBACK(on_search_changed), find);
  g_signal_connect(find->controller, "counted-matches", G_CALLBACK(on_counted), find);
  g_signal_connect(find->controller, "found-text", G_CALLBACK(on_found), find);
  g_signal_connect(find->controller, "failed-to-find-text", G_CALLBACK(on_not_found), find);
  g_object_set_data_full(G_OBJECT(overlay), "tarnel-find-bar", find, free_find_bar);
  return overlay;
}

}  // namespace tarnel
