/*
 * Runs one blocking HTTP GET through libsoup and returns the body held in memory. Both public
 * functions take the same path: an Exchange sends the request, its message gives the status and
 * headers, and read_body drains the stream into a lambda that collects the bytes. The Exchange has
 * to live until the reading is done, as it owns the stream and the main context the reads run on.
 */
#include "core/facilities/update_client.h"

#include <libsoup/soup.h>

#include <memory>

namespace tarnel::updater {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, GObjectUnref>;

/// One request on a session of its own, with a private main context that
/// is the thread's default while the request and its body are read: the
/// blocking calls run their loop there, never on the caller's.
class Exchange {
 public:
  Exchange() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  // Must run on the thread that made the object, since the context is popped from that thread's
  // stack. The libsoup objects go first, while their context is still the default; left to the
  // members' own destructors they would outlive it.
  ~Exchange() {
    body_.reset();
    message_.reset();
    session_.reset();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Status send(const std::string& url, const std::string& version, const char* accept) {
    GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    if (uri == nullptr) return Error{"The update URL is not valid: " + url};
    std::string scheme = g_uri_get_scheme(uri);
    if (scheme != "http" && scheme != "https") {
      g_uri_unref(uri);
      return Error{"The update URL is not an http or https URL: " + url};
    }
    std::string agent = "tarnel-updater/" + version;
    // The timeout is in seconds and counts a stalled socket, not the whole transfer, so a long
    // download may take more than a minute.
    session_.reset(soup_session_new_with_options("user-agent", agent.c_str(), "timeout", 60U, nullptr));
    message_.reset(soup_message_new_from_uri("GET", uri));
    g_uri_unref(uri);
    soup_message_headers_replace(soup_message_get_request_headers(message_.get()), "Accept", accept);
    GError* error = nullptr;
    // Returns once the response headers are in, with the body still to be read. A 404 or 500 also
    // gives a stream here, so judging the status is left to the code that uses the message.
    body_.reset(soup_session_send(session_.get(), message_.get(), nullptr, &error));
    if (!body_) {
      std::string text = error != nullptr ? error->message : "the request failed";
      g_clear_error(&error);
      return Error{text};
    }
    return ok_status();
  }

  [[nodiscard]] SoupMessage* message() const { return message_.get(); }
  [[nodiscard]] GInputStream* body() const { return body_.get(); }

 private:
  GMainContext* context_;
  Owned<SoupSession> session_;
  Owned<SoupMessage> message_;
  Owned<GInputStream> body_;
};

/// Reads the body to its end, passing each piece to `chunk`; stops with
/// `too_large` once more than `limit` bytes have come.
Status read_body(GInputStream* body, std::size_t limit, const char* too_large,
                 const std::function<void(const char*, std::size_t)>& chunk) {
  std::vector<char> buffer(std::size_t{64} * 1024);
  std::size_t total = 0;
  while (true) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(body, buffer.data(), buffer.size(), nullptr, &error);
    if (n < 0) {
      std::string text = error != nullptr ? error->message : "the download failed";
      g_clear_error(&error);
      return Error{text};
    }
    if (n == 0) return ok_status();
    total += static_cast<std::size_t>(n);
    // Checked before the piece is passed on: with a limit of 100 and pieces of 60 and 50, the
    // first reaches `chunk`, the second makes 110 and is refused. A total of exactly 100 passes.
    if (total > limit) return Error{too_large};
    chunk(buffer.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

// A failure status is no error here: it comes back with its body, and check_feed decides what it
// means.
Result<FeedAnswer> fetch_feed(const std::string& url, const std::string& version, std::size_t limit) {
  Exchange exchange;
  if (auto sent = exchange.send(url, version, "application/json"); !sent) return Error{sent.error()};
  FeedAnswer answer{soup_message_get_status(exchange.message()), {}};
  Status read = read_body(exchange.body(), limit, "The update feed is too large",
                          [&](const char* data, std::size_t n) { answer.body.append(data, n); });
  if (!read) return Error{read.error()};
  return answer;
}

Result<std::vector<std::uint8_t>> download_package(const std::string& url, const std::string& version,
                                                   const DownloadProgress& progress, std::size_t limit) {
  Exchange exchange;
  if (auto sent = exchange.send(url, version, "application/octet-stream"); !sent) return Error{sent.error()};
  unsigned status = soup_message_get_status(exchange.message());
  if (status < 200 || status > 299) return Error{"Download request failed with status: " + std::to_string(status)};
  SoupMessageHeaders* headers = soup_message_get_response_headers(exchange.message());
  std::optional<std::uint64_t> length;
  // A chunked answer announces no length, so `length` stays empty and the limit acts only through
  // read_body.
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
  }
  constexpr const char* kTooLarge = "The update package is too large";
  // Comes before `started` and before the reserve below, so an announced length cannot reserve
  // more than `limit` bytes.
  if (length && *length > limit) return Error{kTooLarge};
  if (progress.started) progress.started(length);
  std::vector<std::uint8_t> bytes;
  if (length) bytes.reserve(static_cast<std::size_t>(*length));
  Status read = read_body(exchange.body(), limit, kTooLarge, [&](const char* data, std::size_t n) {
    bytes.insert(bytes.end(), data, data + n);
    if (progress.chunk) progress.chunk(n);
  });
  if (!read) return Error{read.error()};
  return bytes;
}

}  // namespace tarnel::updater
