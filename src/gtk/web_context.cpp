// The web context of the main view: storage under the app-data folder, the
// page and local-file schemes, the injected scripts and the page-to-shell
// message handler.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/schemes/page_scheme.h"
#include "core/base/uri.h"
#include "gtk/gobject_ptr.h"
#include "gtk/gtk_shell.h"
#include "gtk/schemes.h"
#include "gtk/start_trace.h"

namespace tarnel {

bool is_page_uri(const char* uri) { return uri != nullptr && uri_origin(uri) == kPageOrigin; }

namespace {

// Where the bridge script takes this run's key.
constexpr std::string_view kBridgeKeyMarker = "@TARNEL_BRIDGE_KEY@";

// 128 random bits from the kernel, as hex.
std::string new_bridge_key() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};  // no key: the bridge answers nothing
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 0xF];
  }
  return key;
}

// How the page's process watches its own memory. The engine measures the
// process by reading /proc/self/smaps on the page's main thread, a walk over
// every page it maps: with a synced workspace of thousands of notes (all of
// its documents held in WebAssembly memory, which only grows) that read alone
// holds the page 50-90 ms, and by default it comes every 30 s. Above a third
// of its limit the process then also empties caches and collects garbage at
// each reading, which frees next to nothing of that memory and holds the page
// again. So the page measures itself every ten minutes and gives memory back
// of its own accord only near its limit. When the system itself runs short of
// memory, the engine's system-wide monitor (a thread of this process reading
// /proc/meminfo) still tells the page to give back what it can.
constexpr double kConservativeThreshold = 0.8;
constexpr double kStrictThreshold = 0.9;
constexpr double kPollIntervalSeconds = 600;

using MemoryPressurePtr = std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)>;

MemoryPressurePtr page_memory_pressure() {
  MemoryPressurePtr settings(webkit_memory_pressure_settings_new(), webkit_memory_pressure_settings_free);
  // The strict threshold first: the conservative one must stay below it.
  webkit_memory_pressure_settings_set_strict_threshold(settings.get(), kStrictThreshold);
  webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), kConservativeThreshold);
  webkit_memory_pressure_settings_set_poll_interval(settings.get(), kPollIntervalSeconds);
  return settings;
}

// The command a page message names, for the start-up trace: the bridge puts it first.
std::string traced_command(std::string_view message) {
  constexpr std::string_view kCommand = R"("cmd":")";
  auto at = message.find(kCommand);
  if (at == std::string_view::npos) return {};
  auto name = message.substr(at + kCommand.size());
  return std::string(name.substr(0, name.find('"')));
}

// The page's start-up marks on the trace's clock: the page gives each as
// wall-clock time, the clock the trace reads is the monotonic one.
void trace_page_marks(WebKitWebView* view) {
  if (view == nullptr) return;
  static constexpr char kMarks[] =
      "const origin = performance.timeOrigin;"
      "const navigation = performance.getEntriesByType('navigation')[0] || {};"
      "return [...performance.getEntriesByType('mark').map((m) => m.name + ' ' + (origin + m.startTime)),"
      "  ...['responseEnd', 'domInteractive', 'domContentLoadedEventEnd', 'loadEventStart']"
      "    .filter((phase) => navigation[phase] > 0).map((phase) => 'nav:' + phase + ' ' + (origin + navigation[phase]))"
      "].join('\\n');";
  webkit_web_view_call_async_javascript_function(
      view, kMarks, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer /*data*/) {
        GObjectPtr<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        if (value == nullptr || !jsc_value_is_string(value.get())) return;
        GCharPtr text(jsc_value_to_string(value.get()));
        const double offset_ms = static_cast<double>(g_get_real_time() - g_get_monotonic_time()) / 1000.0;
        std::string_view rest = text.get();
        while (!rest.empty()) {
          std::string_view line = rest.substr(0, rest.find('\n'));
          rest.remove_prefix(std::min(rest.size(), line.size() + 1));
          auto space = line.rfind(' ');
          if (space == std::string_view::npos) continue;
          const double wall_ms = g_ascii_strtod(std::string(line.substr(space + 1)).c_str(), nullptr);
          (void)std::fprintf(stderr, "TARNEL_TRACE page:%.*s %.3f\n", static_cast<int>(space), line.data(),
                             wall_ms - offset_ms);
        }
        (void)std::fflush(stderr);
      },
      nullptr);
}

// Page-to-shell calls: answered only for the main view while it shows our
// own page. A document from anywhere else gets no answer at all: its reply
// is dropped unsent, and WebKit rejects the page's promise.
}  // namespace

gboolean GtkShell::on_script_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer user_data) {
  auto* shell = static_cast<GtkShell*>(user_data);
  if (shell->view() == nullptr || !is_page_uri(webkit_web_view_get_uri(shell->view()))) return TRUE;
  // WebKit does not say which frame posted a message, and every frame of the
  // view can post one: a message counts only when it carries this run's key,
  // which only the bridge in the top frame of our page holds. The whole text
  // is taken, so nothing after a NUL is lost on the way.
  if (!jsc_value_is_string(value)) return TRUE;
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string_view message(data != nullptr ? data : "", size);
  if (!take_bridge_key(message, shell->bridge_key_)) return TRUE;
  // The reply may come later (asynchronous facilities): keep it and the
  // script context alive until it is sent.
  std::shared_ptr<WebKitScriptMessageReply> kept(webkit_script_message_reply_ref(reply),
                                                  webkit_script_message_reply_unref);
  std::shared_ptr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), GObjectUnref());
  // Under TARNEL_TRACE, when each command came and was answered, and the page's own marks once it is ready.
  std::string traced = start_trace_enabled() ? traced_command(message) : std::string();
  if (!traced.empty()) start_trace("call " + traced);
  auto send = [kept, context, traced, shell](const std::string& text) {
    if (!traced.empty()) {
      start_trace("answer " + traced);
      if (traced == "frontend_ready") trace_page_marks(shell->view());
    }
    GObjectPtr<JSCValue> result(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(kept.get(), result.get());
  };
  // The only view, in the only window, on the page origin: both labels are
  // "main" and the origin is the local page.
  const CommandCaller caller{"main", "main", ExecutionContext::kLocal};
  shell->bridge_->handle(message, caller, send);
  return TRUE;
}

// A save posted to the page scheme: its text is the request body, which
// reaches the shell as bytes (a script message's text is converted to UTF-16
// and back and copied on WebKit's message thread on the way). It is answered
// only under the same conditions as a script message: the main view on our
// page, a request from our page's origin, and this run's key in front, which
// only the bridge in the top frame holds.
void GtkShell::on_bridge_post(WebKitURISchemeRequest* request) {
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  // WebKit sends no Origin with a request on the page's own scheme; the
  // referrer names the document that asked, and a frame of another origin
  // can neither claim ours nor, without it, be taken for ours.
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* referrer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (view() == nullptr || from != view() || !is_page_uri(webkit_web_view_get_uri(view())) ||
      (origin != nullptr && std::string_view(origin) != kPageOrigin) || !is_page_uri(referrer)) {
    finish_bridge_post(request, 403, {});
    return;
  }
  std::string body;
  if (GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request)); stream != nullptr) {
    // WebKit hands over a body it already holds in memory: reading it does
    // not wait on the page.
    constexpr gsize kChunk = gsize{1} << 16;
    for (;;) {
      const std::size_t at = body.size();
      body.resize(at + kChunk);
      gssize n = g_input_stream_read(stream.get(), body.data() + at, kChunk, nullptr, nullptr);
      body.resize(at + static_cast<std::size_t>(std::max<gssize>(n, 0)));
      if (n < 0) {
        finish_bridge_post(request, 400, {});
        return;
      }
      if (n == 0) break;
    }
  }
  std::shared_ptr<WebKitURISchemeRequest> kept(ref_object(request).release(), GObjectUnref());
  auto send = [kept](const std::string& text) { finish_bridge_post(kept.get(), 200, text); };
  const CommandCaller caller{"main", "main", ExecutionContext::kLocal};
  if (!bridge_->handle_posted(std::move(body), bridge_key_, caller, send)) finish_bridge_post(request, 403, {});
}

GtkWidget* GtkShell::on_automation_create_view(WebKitAutomationSession* /*session*/, gpointer user_data) {
  auto* shell = static_cast<GtkShell*>(user_data);
  return shell->view() != nullptr ? GTK_WIDGET(shell->view()) : nullptr;
}

void GtkShell::on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                                     gpointer user_data) {
  auto* shell = static_cast<GtkShell*>(user_data);
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->app_->product.name.c_str());
  const auto& v = shell->app_->package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

void GtkShell::create_web_context() {
  GCharPtr web_data(g_build_filename(app_data_dir_.c_str(), "webview", nullptr));
  GCharPtr web_cache(g_build_filename(g_get_user_cache_dir(), app_->product.identifier.c_str(), nullptr));
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", web_data.get(), "base-cache-directory", web_cache.get(), nullptr));
  web_context_.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                                     "memory-pressure-settings", page_memory_pressure().get(),
                                                     nullptr)));
  // This model turns the engine's memory cache off. With it on, an image of
  // the library changed on disk still shows as it was when the page asks for
  // the same address again, whatever the response's cache headers say. (The
  // page's preloaded scripts are then fetched twice; each second fetch costs
  // well under a millisecond here, and start-up measured no faster without it.)
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Only a run for the tests reaches the loopback stand-in of the service.
  register_schemes(web_context_.get(),
                   test_hooks_ ? app_->security.csp.with_loopback_connections() : app_->security.csp, *assets_,
                   *grants_,
                   [this](WebKitURISchemeRequest* request) { on_bridge_post(request); });
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content_.reset(webkit_user_content_manager_new());
  // The bridge and event bus go only into our own page, never into a
  // document from elsewhere.
  std::string page_documents = std::string(kPageOrigin) + "/*";
  const char* allow_list[] = {page_documents.c_str(), nullptr};
  bridge_key_ = new_bridge_key();
  for (const auto& script : assets_->injected_scripts()) {
    std::string source = script.source;
    if (auto marker = source.find(kBridgeKeyMarker); marker != std::string::npos) {
      source.replace(marker, kBridgeKeyMarker.size(), bridge_key_);
    }
    g_autoptr(WebKitUserScript) user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_.get(), user_script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "tarnel", nullptr);
  g_signal_connect(content_.get(), "script-message-with-reply-received::tarnel", G_CALLBACK(on_script_message), this);
}

}  // namespace tarnel
