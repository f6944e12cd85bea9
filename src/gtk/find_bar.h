// The find bar over the main view: the stand-in for the standard find that
// other platforms give a web view through the application menu. Ctrl+F in
// the window opens it whatever has the focus in the page; the engine's own
// find does the searching, so text the page keeps but has not drawn is
// found too.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace tarnel {

/// Called as the bar opens (true), before the first search, so that the
/// page can make what it keeps off screen findable; again (true) after each
/// match found; and as the bar closes (false).
using FindBarShown = std::function<void(bool open)>;

/// Puts `view` under a find bar and returns the widget to add to `window`
/// in its place. The bar lives as long as that widget; it takes its keys
/// from `window` before the page sees them.
GtkWidget* add_find_bar(GtkWindow* window, WebKitWebView* view, FindBarShown shown);

}  // namespace tarnel
