/*
 * Answers WebKit's requests for the two schemes by turning plain results into response objects.
 * `register_schemes` installs one handler per scheme. Each handler checks the origin first, then
 * passes the raw path to a resolver and wraps the resulting bytes or file descriptor in an input
 * stream. A POST for the bridge takes another route: it goes to the registered handler and stays
 * open until `finish_bridge_post` is called for it. Every response built here leaves through
 * `finish`.
 */
#include "gtk/schemes.h"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <cstring>

#include "core/bridge/command_bridge.h"
#include "core/schemes/local_file_scheme.h"
#include "core/schemes/page_scheme.h"
#include "core/base/uri.h"
#include "gtk/gobject_ptr.h"
#include "gtk/start_trace.h"

namespace tarnel {
namespace {

// Owned by the web context through the destroy notify. The policy and the handler are held by
// value, but `assets` is only borrowed.
struct PageSchemeData {
  ContentSecurityPolicy policy;
  const AssetTable* assets;
  BridgePostHandler post;
};

// The reason phrase that goes with the status; a code not listed, such as 500, gets "Error".
const char* reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Error";
  }
}

// The response takes its own reference to `stream`, so callers may drop theirs on return even
// though WebKit reads the data later. `length` has to match what the stream will deliver.
void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status,
            const std::string& content_type, const std::vector<std::pair<std::string, std::string>>& headers) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason_for(status));
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appending keeps repeated header names as separate entries, where replacing would leave only
  // the last.
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_empty(WebKitURISchemeRequest* request, int status,
                  const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  // A response needs a stream even without a body, so an empty one is given with length 0.
  GObjectPtr<GInputStream> empty(g_memory_input_stream_new());
  finish(request, empty.get(), 0, status, "text/plain", headers);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* data = static_cast<const PageSchemeData*>(user_data);
  // The view points into text the request owns, so it must not be kept beyond the request.
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (start_trace_enabled()) start_trace("request " + std::string(uri_raw_path(uri)));
  if (uri_origin(uri) != kPageOrigin) {
    finish_empty(request, 404);
    return;
  }
  // Only the bridge takes anything but reads; it checks who is asking.
  if (std::string_view(webkit_uri_scheme_request_get_http_method(request)) != "GET") {
    if (uri_raw_path(uri) == kBridgePostPath &&
        std::string_view(webkit_uri_scheme_request_get_http_method(request)) == "POST") {
      // The request may still be unfinished when this returns; a handler that answers later has to
      // hold its own reference to it.
      data->post(request);
    } else {
      // A POST to another path ends here, and so does a PUT to the bridge path or a HEAD to any
      // path.
      finish_empty(request, 405);
    }
    return;
  }
  SchemeResponse response = resolve_page_request(*data->assets, data->policy, uri_raw_path(uri));
  if (!response.fallback_for.empty()) g_debug("asset not found, serving the page: %s", response.fallback_for.c_str());
  auto size = response.body.size();
  // WebKit reads the stream after this function has returned and `response` is gone, so the body
  // is copied. `g_malloc(0)` would return null, so an empty body still gets one byte allocated,
  // while the `GBytes` length stays 0.
  gpointer copy = g_malloc(size == 0 ? 1 : size);
  if (size != 0) std::memcpy(copy, response.body.data(), size);
  g_autoptr(GBytes) bytes = g_bytes_new_take(copy, size);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  finish(request, stream.get(), static_cast<gint64>(size), response.status, response.content_type, response.headers);
  if (start_trace_enabled()) start_trace("served " + std::string(uri_raw_path(uri)));
}

void on_local_file_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* grants = static_cast<const PathGrants*>(user_data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // Built before the checks so that refusals carry the same policy and nosniff headers as served
  // files.
  const std::vector<std::pair<std::string, std::string>> headers{
      {"Content-Security-Policy", std::string(kLocalFilePolicy)},
      {"X-Content-Type-Options", "nosniff"},
  };
  if (uri_origin(uri) != "asset://localhost") {
    finish_empty(request, 403, headers);
    return;
  }
  LocalFileAnswer answer = resolve_local_file_request(*grants, uri_raw_path(uri));
  switch (answer.kind) {
    case LocalFileAnswer::Kind::kForbidden:
      finish_empty(request, 403, headers);
      return;
    case LocalFileAnswer::Kind::kNotFound:
      finish_empty(request, 404, headers);
      return;
    case LocalFileAnswer::Kind::kServe: {
      // TRUE gives the descriptor to the stream, which closes it when the last reference goes.
      // Closing `answer.fd` here as well would break the pending read.
      GObjectPtr<GInputStream> stream(g_unix_input_stream_new(answer.fd, TRUE));
      finish(request, stream.get(), answer.size, 200, answer.content_type, headers);
      return;
    }
  }
}

}  // namespace

// Completes a request that `on_page_request` handed to the bridge. For a status other than 200,
// `body` is dropped.
void finish_bridge_post(WebKitURISchemeRequest* request, int status, const std::string& body) {
  const std::vector<std::pair<std::string, std::string>> headers{{"X-Content-Type-Options", "nosniff"},
                                                                 {"Cache-Control", "no-store"}};
  if (status != 200) {
    finish_empty(request, status, headers);
    return;
  }
  // `g_bytes_new` copies the text, so the caller's string may end before WebKit has read it.
  g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  finish(request, stream.get(), static_cast<gint64>(body.size()), 200, "application/json", headers);
}

void register_schemes(WebKitWebContext* context, ContentSecurityPolicy policy, const AssetTable& assets,
                      const PathGrants& grants, BridgePostHandler post) {
  webkit_web_context_register_uri_scheme(
      context, "tarnel", on_page_request,
      give_user_data(std::make_unique<PageSchemeData>(PageSchemeData{std::move(policy), &assets, std::move(post)})),
      destroy_user_data<PageSchemeData>);
  // The null destroy notify leaves `grants` with its owner. The cast is there only because user
  // data is a non-const pointer; the handler casts it back to const.
  webkit_web_context_register_uri_scheme(context, "asset", on_local_file_request,
                                         const_cast<PathGrants*>(&grants), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The page and the local files have different origins, so the page's CORS requests for files
  // depend on this registration. Marking the schemes secure keeps their content from being treated
  // as insecure.
  for (const char* scheme : {"tarnel", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace tarnel
