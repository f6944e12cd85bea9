// A stand-in StatusNotifierWatcher for the real-app tests: it owns the
// watcher's name on the session bus, lets a status item register, and then
// reads and clicks the item's menu over DBusMenu on request.
//
// Standard output, one JSON object per line:
//   {"registered":{"service":…,"path":…}}
//   {"layout":[{"id":…,"label":…,"enabled":…,"type":…,"shortcut":…},…]}
//   {"clicked":<id>}   {"error":…}
// Standard input, one command per line: "layout", "click <id>".
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// GDBus checks incoming calls against this description, so on_method sees just the two methods
// declared here, each with one string argument, and on_property just the three properties. main
// registers the first interface in the node.
const char kWatcherXml[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Set once in main before the loop starts. The handlers for D-Bus calls and for standard input run
// on that one loop, so these globals need no lock.
GDBusConnection* bus = nullptr;
// Both are filled in by on_method when an item registers; the menu calls are addressed to this
// service.
std::string item_service;
std::string item_path;
// Empty means the item's Menu property has not been read yet.
std::string menu_path;

std::string json_string(const char* text) {
  GString* out = g_string_new("\"");
  for (const char* p = text; *p != '\0'; ++p) {
    // Unsigned, because where char is signed a UTF-8 byte of 0x80 or more would be negative and
    // fall under the 0x20 test.
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      g_string_append_c(out, '\\');
      g_string_append_c(out, static_cast<char>(c));
    } else if (c < 0x20) {
      g_string_append_printf(out, "\\u%04x", c);
    } else {
      g_string_append_c(out, static_cast<char>(c));
    }
  }
  g_string_append_c(out, '"');
  std::string result(out->str);
  g_string_free(out, TRUE);
  return result;
}

// Flushed at once: into a pipe, standard output is buffered in blocks, and a reader waiting for
// the answer would not see it.
void emit_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Takes over the error and frees it, so callers must not touch it afterwards. It must not be null.
void emit_error(const char* what, GError* error) {
  emit_line(std::string("{\"error\":") + json_string((std::string(what) + ": " + error->message).c_str()) + "}");
  g_error_free(error);
}

// Asks the item for its Menu property on first need and keeps the answer. A failed read reports
// the error and leaves menu_path empty, so the next command asks again.
bool find_menu_path() {
  if (!menu_path.empty()) return true;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, item_service.c_str(), item_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  if (reply == nullptr) {
    emit_error("menu property", error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The string belongs to the variant, so it is copied into menu_path before the variant is
  // released.
  menu_path = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return true;
}

// Asks for the children of node 0, the menu's root, one level deep, so the contents of submenus
// are not listed. The whole answer is gathered first and goes out as a single line.
void print_layout() {
  if (!find_menu_path()) return;
  GError* error = nullptr;
  // The list ends in a null pointer because the ^as format reads up to one.
  const char* props[] = {"label", "enabled", "type", "shortcut", nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, item_service.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, 1, props), G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  if (reply == nullptr) {
    emit_error("layout", error);
    return;
  }
  // The reply is (revision, root node) and a node is (id, properties, children), hence index 1
  // here and index 2 for the children.
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::string out = "{\"layout\":[";
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // The children form an array of variants, so each one is unboxed before its fields can be
    // read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &grandchildren);
    // A lookup leaves its variable alone when the key is absent, so these values stand for
    // properties the item did not send.
    const char* label = "";
    const char* type = "standard";
    gboolean enabled = TRUE;
    g_variant_lookup(properties, "label", "&s", &label);
    g_variant_lookup(properties, "type", "&s", &type);
    g_variant_lookup(properties, "enabled", "b", &enabled);
    std::string shortcut = "[]";
    if (GVariant* keys = g_variant_lookup_value(properties, "shortcut", G_VARIANT_TYPE("aas"))) {
      // The nested array is printed as GVariant text without type marks and then quoted, so a
      // shortcut arrives as one JSON string such as "[['Control', 'q']]".
      gchar* text = g_variant_print(keys, FALSE);
      shortcut = json_string(text);
      g_free(text);
      g_variant_unref(keys);
    }
    if (i > 0) out += ",";
    out += "{\"id\":" + std::to_string(id) + ",\"label\":" + json_string(label) +
           ",\"enabled\":" + (enabled ? "true" : "false") + ",\"type\":" + json_string(type) +
           ",\"shortcut\":" + shortcut + "}";
    // Released only now, since label and type point into the properties until json_string has
    // copied them.
    g_variant_unref(properties);
    g_variant_unref(grandchildren);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  out += "]}";
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  emit_line(out);
}

// Sends the "clicked" event for one menu entry, with a dummy value and timestamp 0. The
// confirmation is printed only after the item has replied; an error or five seconds of silence
// gives an error line instead.
void click(int id) {
  if (!find_menu_path()) return;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, item_service.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  if (reply == nullptr) {
    emit_error("click", error);
    return;
  }
  g_variant_unref(reply);
  emit_line("{\"clicked\":" + std::to_string(id) + "}");
}

void on_method(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // Items name either their object path or their bus name.
    item_service = service[0] == '/' ? sender : service;
    // For example, "/org/x/Item" sent by ":1.42" gives service ":1.42" with that path, while
    // "org.x.Item" is kept as the service and gets the default path.
    item_path = service[0] == '/' ? service : "/StatusNotifierItem";
    emit_line("{\"registered\":{\"service\":" + json_string(item_service.c_str()) +
              ",\"path\":" + json_string(item_path.c_str()) + "}}");
  }
  // Host registration comes straight here. Both methods return nothing, but the caller still waits
  // for this empty reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  const char* none[] = {nullptr};
  // A length of 0 makes an empty string array, the type declared for the one property left.
  return g_variant_new_strv(none, 0);
}

// Handles one command per call. End of input or a read error stops the loop, which lets main
// return.
gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer loop) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  // g_strstrip trims in place and returns the same pointer, so the text is copied before the line
  // is freed. Trimming also removes the newline that would defeat the comparison below.
  std::string command = g_strstrip(line);
  g_free(line);
  if (command == "layout") {
    print_layout();
  } else if (command.rfind("click ", 0) == 0) {
    // "click " is six characters, so "click 12" leaves "12".
    click(std::stoi(command.substr(6)));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    emit_error("bus", error);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr,
                                    &error);
  // The name is requested after the object is registered, so an item that sees the name appear
  // finds the object in place. The callback runs once the loop is going, and its line tells the
  // test that items can now register.
  g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                               [](GDBusConnection*, const char*, gpointer) { emit_line("{\"watching\":true}"); },
                               nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, loop);
  g_main_loop_run(loop);
  return 0;
}
