// File drops on the main view: drags of files from other applications are
// taken from the web view and reported to the page as "tarnel://drag-drop"
// events (see core/facilities/drop_events.h). Drags that start inside the
// page stay the web view's own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "core/facilities/drop_events.h"
#include "gtk/facilities/facility_parts.h"
#include "gtk/gobject_ptr.h"

namespace tarnel {
namespace {

struct ViewDrops {
  FacilityContext* ctx;
  DropTracker tracker;
  bool taken = false;  ///< the current drag is ours, not the web view's
  bool awaiting_drop = false;
  guint settle_source = 0;
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_files(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

void emit_all(ViewDrops* drops, std::vector<Json>& events) {
  for (auto& e : events) drops->ctx->events->emit(kDragDropEvent, e);
  events.clear();
}

double physical(GtkWidget* widget, int v) { return v * gtk_widget_get_scale_factor(widget); }

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer user_data) {
  auto* drops = static_cast<ViewDrops*>(user_data);
  if (!drops->taken) {
    if (!carries_files(context)) return FALSE;
    drops->taken = true;
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  std::vector<Json> events;
  if (drops->tracker.motion(physical(widget, x), physical(widget, y), events)) {
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  }
  emit_all(drops, events);
  return TRUE;
}

gboolean settle_leave(gpointer user_data) {
  auto* drops = static_cast<ViewDrops*>(user_data);
  drops->settle_source = 0;
  std::vector<Json> events;
  drops->tracker.settle(events);
  if (drops->tracker.idle()) drops->taken = false;
  emit_all(drops, events);
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* /*context*/, guint /*time*/, gpointer user_data) {
  auto* drops = static_cast<ViewDrops*>(user_data);
  if (!drops->taken) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  drops->tracker.leave();
  // GTK reports a leave just before every drop: wait a turn of the loop to
  // see whether a drop follows.
  if (drops->settle_source == 0) drops->settle_source = g_idle_add(settle_leave, drops);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer user_data) {
  auto* drops = static_cast<ViewDrops*>(user_data);
  if (!drops->taken) return FALSE;
  if (drops->settle_source != 0) {
    g_source_remove(drops->settle_source);
    drops->settle_source = 0;
  }
  if (drops->tracker.drop(physical(widget, x), physical(widget, y))) {
    drops->awaiting_drop = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else {
    drops->taken = false;
    gtk_drag_finish(context, FALSE, FALSE, time);
  }
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint /*x*/, gint /*y*/, GtkSelectionData* data,
             guint /*info*/, guint time, gpointer user_data) {
  auto* drops = static_cast<ViewDrops*>(user_data);
  if (!drops->taken) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (data != nullptr && gtk_selection_data_get_length(data) > 0) {
    const guchar* bytes = gtk_selection_data_get_data(data);
    paths = paths_from_uri_list(
        std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(gtk_selection_data_get_length(data))));
  }
  std::vector<Json> events;
  // The files were dropped, not only dragged over: the person chose them,
  // and the page's grant of them stands for what they are now.
  if (drops->awaiting_drop) {
    for (const auto& path : paths) drops->ctx->scope->note_dropped(path);
  }
  drops->tracker.data(std::move(paths), events);
  if (drops->awaiting_drop) {
    drops->awaiting_drop = false;
    drops->taken = false;
    gtk_drag_finish(context, events.empty() ? FALSE : TRUE, FALSE, time);
  }
  emit_all(drops, events);
}

}  // namespace

void attach_file_drops(FacilityContext& ctx, WebKitWebView* view) {
  if (g_object_get_data(G_OBJECT(view), "tarnel-file-drops") != nullptr) return;
  auto owned = std::make_unique<ViewDrops>(ViewDrops{&ctx, {}, false, false, 0});
  ViewDrops* drops = owned.get();
  g_object_set_data_full(G_OBJECT(view), "tarnel-file-drops", give_user_data(std::move(owned)), [](gpointer p) {
    auto d = take_user_data<ViewDrops>(p);
    if (d->settle_source != 0) g_source_remove(d->settle_source);
  });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), drops);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), drops);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), drops);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), drops);
}

}  // namespace tarnel
