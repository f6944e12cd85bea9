// The find bar: a GtkSearchBar over the top of the main view, driving the
// view's WebKitFindController. It floats over the page rather than standing
// above it, so opening it neither resizes the view nor makes the page lay a
// long note out again.
#include "gtk/find_bar.h"

#include <glib.h>

#include <string>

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
constexpr char kRestoreSelection[] = R"((() => {
  const kept = window.kept;
  window.kept = undefined;
  const selection = getSelection();
  if (!kept) return;
  const { active, ranges, field } = kept;
  if (active && active.isConnected && document.activeElement !== active) active.focus({ preventScroll: true });
  if (field && active.isConnected) {
    active.setSelectionRange(field[0], field[1], field[2]);
    return;
  }
  if (ranges.length > 0 && ranges.every((r) => r.startContainer.isConnected && r.endContainer.isConnected)) {
    selection.removeAllRanges();
    for (const range of ranges) selection.addRange(range);
    return;
  }
  if (selection.rangeCount > 0) selection.collapseToEnd();
})())";

struct FindBar {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitFindController* controller = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* status = nullptr;
  gulong key_handler = 0;
  /// Set when the person puts the focus in the page while the bar is open:
  /// the place they chose then stays.
  bool page_focused = false;
};

void run_in_find_world(WebKitWebView* view, const char* script) {
  webkit_web_view_evaluate_javascript(view, script, -1, kScriptWorld, nullptr, nullptr, nullptr, nullptr);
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

void open(FindBar& find) {
  if (!is_open(find)) {
    run_in_find_world(find.view, kKeepSelection);
    find.page_focused = false;
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(find.bar), TRUE);
    gtk_widget_grab_focus(find.entry);
    if (gtk_entry_get_text_length(GTK_ENTRY(find.entry)) > 0) search(find);
  } else {
    gtk_widget_grab_focus(find.entry);
  }
  gtk_editable_select_region(GTK_EDITABLE(find.entry), 0, -1);
}

void close(FindBar& find) {
  if (is_open(find)) gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(find.bar), FALSE);
}

// Closed by Escape, the close button or `close`: the marks go and the focus
// goes back to the view, whose page keeps its own focused element and
// selection while the view is without the focus.
void on_search_mode(GObject* /*bar*/, GParamSpec* /*spec*/, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  if (is_open(find)) return;
  webkit_find_controller_search_finish(find.controller);
  show_status(find, "");
  gtk_widget_grab_focus(GTK_WIDGET(find.view));
  if (!find.page_focused) run_in_find_world(find.view, kRestoreSelection);
}

gboolean on_view_focused(GtkWidget* /*view*/, GdkEvent* /*event*/, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  if (is_open(find)) find.page_focused = true;
  return FALSE;
}

// The window's keys, before the focused widget sees them: Ctrl+F is the
// shell's and never reaches the page; the stepping keys only while the bar
// is open.
gboolean on_window_key(GtkWidget* /*window*/, GdkEventKey* event, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  GdkModifierType mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  guint key = gdk_keyval_to_lower(event->keyval);
  bool ctrl = (mods & GDK_CONTROL_MASK) != 0;
  bool shift = (mods & GDK_SHIFT_MASK) != 0;
  bool other = (mods & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  if (other) return FALSE;
  if (key == GDK_KEY_f && ctrl && !shift) {
    open(find);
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
    close(find);
    return TRUE;
  }
  return FALSE;
}

void on_search_changed(GtkSearchEntry* /*entry*/, gpointer data) { search(*static_cast<FindBar*>(data)); }

void on_found(WebKitFindController* /*controller*/, guint count, gpointer data) {
  show_status(*static_cast<FindBar*>(data), matches_text(count));
}

void on_not_found(WebKitFindController* /*controller*/, gpointer data) {
  show_status(*static_cast<FindBar*>(data), "No results");
}

void free_find_bar(gpointer data) {
  auto* find = static_cast<FindBar*>(data);
  if (find->window != nullptr) {
    g_signal_handler_disconnect(find->window, find->key_handler);
    g_object_remove_weak_pointer(G_OBJECT(find->window), reinterpret_cast<gpointer*>(&find->window));
  }
  g_signal_handlers_disconnect_by_data(find->controller, find);
  g_signal_handlers_disconnect_by_data(find->view, find);
  g_object_unref(find->view);
  g_object_unref(find->controller);
  delete find;
}

}  // namespace

GtkWidget* add_find_bar(GtkWindow* window, WebKitWebView* view) {
  auto* find = new FindBar;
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
  g_signal_connect(find->bar, "notify::search-mode-enabled", G_CALLBACK(on_search_mode), find);
  g_signal_connect(view, "focus-in-event", G_CALLBACK(on_view_focused), find);
  g_signal_connect(find->entry, "search-changed", G_CALLBACK(on_search_changed), find);
  g_signal_connect(find->controller, "found-text", G_CALLBACK(on_found), find);
  g_signal_connect(find->controller, "failed-to-find-text", G_CALLBACK(on_not_found), find);
  g_object_set_data_full(G_OBJECT(overlay), "tarnel-find-bar", find, free_find_bar);
  return overlay;
}

}  // namespace tarnel
