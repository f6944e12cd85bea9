/* The start-up and memory baseline of `make bench`: a bare WebKitGTK window
 * with the app's view settings (no GPU compositing, no DMA-BUF renderer,
 * GDK's GL off as the shell sets it) loading a one-line page, or the page at
 * BARE_URI. Prints BARE_PAGE_LOADED on stderr once the page
 * has loaded. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    fputs("BARE_PAGE_LOADED\n", stderr);
    fflush(stderr);
  }
}

static void on_activate(GtkApplication *app, gpointer data) {
  GtkWidget *window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  WebKitSettings *settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget *view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  const char *uri = data;
  if (uri != NULL) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  else webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>Tarnel</p>", "about:blank");
  gtk_widget_show_all(window);
}

int main(int argc, char **argv) {
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  /* The shell turns GDK's GL off before it opens the display; a baseline that
   * starts the GL driver would be slower than the app's own window. */
  g_setenv("GDK_GL", "disable", FALSE);
  GtkApplication *app = gtk_application_new("dev.tarnel.BareWindow", G_APPLICATION_NON_UNIQUE);
  /* A page to load instead of the one-line one, for taking the app's page
   * apart: its style sheet alone, its drawn document without its code. */
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), (gpointer)g_getenv("BARE_URI"));
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
