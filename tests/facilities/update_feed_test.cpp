/*
 * Tests the update check and the package download over real HTTP against small servers on the
 * loopback address. A test sets routes on a FeedServer, calls the updater through check(),
 * fetch_feed or download_package, and compares the result, the log lines and the requests the
 * server recorded. The client blocks the test thread, so the servers answer from threads of their
 * own, and FeedServer guards its routes and records with a mutex. RawServer covers what libsoup
 * would not send, such as a Content-Length that does not match the body.
 */
#include "core/facilities/update_feed.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

#include "core/facilities/update_client.h"

namespace tarnel {
namespace {

using updater::FeedTarget;
using updater::UpdateOffer;

// A loopback libsoup server on its own thread (the client under test
// blocks): each path answers with a fixed status and body; "chunked" bodies
// go without a length. The requests' Accept and User-Agent are kept.
class FeedServer {
 public:
  // Tests fill this by position, as in {200, body, true}, so the order of the fields matters.
  struct Route {
    unsigned status = 200;
    std::string body;
    bool chunked = false;
  };

  FeedServer() {
    std::mutex ready;
    ready.lock();
    thread_ = std::thread([this, &ready] {
      // Pushed before the server is made, so that libsoup attaches its sources to this context and
      // on_request runs on this thread.
      g_main_context_push_thread_default(context_);
      server_ = soup_server_new(nullptr, nullptr);
      soup_server_add_handler(server_, nullptr, &FeedServer::on_request, this, nullptr);
      // Port 0 lets the system choose a free port, which is then read back from the server's own
      // URI, so test programs can run side by side.
      soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
      GSList* uris = soup_server_get_uris(server_);
      port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      ready.unlock();
      g_main_loop_run(loop_);
      g_object_unref(server_);
      g_main_context_pop_thread_default(context_);
    });
    std::lock_guard wait(ready);
  }
  ~FeedServer() {
    // The quit is queued on the server's context and runs on its thread. Queued this way it is not
    // lost if the loop has yet to start: it waits there until the loop runs.
    g_main_context_invoke(context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
    // The thread still uses the loop and the context until it ends, so both are released only
    // after the join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Adds a route or replaces the one at the same path, so a test can change an answer between two
  // requests.
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Serves every path, because the handler is registered without one. The request is recorded
  // before the route is looked up, so requests that end in 404 are counted as well.
  static void on_request(SoupServer* /*server*/, SoupServerMessage* msg, const char* path, GHashTable* /*query*/,
                         gpointer data) {
    auto* self = static_cast<FeedServer*>(data);
    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    const char* accept = soup_message_headers_get_one(in, "Accept");
    const char* agent = soup_message_headers_get_one(in, "User-Agent");
    std::lock_guard lock(self->mutex_);
    // Kept as "path accept agent" with "-" for a missing header, which lets a test compare one
    // whole string.
    self->requests_.push_back(std::string(path) + " " + (accept ? accept : "-") + " " + (agent ? agent : "-"));
    auto it = self->routes_.find(path);
    if (it == self->routes_.end()) {
      soup_server_message_set_status(msg, 404, nullptr);
      return;
    }
    soup_server_message_set_status(msg, it->second.status, nullptr);
    // A 204 answer has no body, so nothing may be appended.
    if (it->second.status == 204) return;
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (it->second.chunked) {
      soup_message_headers_set_encoding(soup_server_message_get_response_headers(msg), SOUP_ENCODING_CHUNKED);
      // A body of 3000 bytes goes out as three chunks. Without a Content-Length the client learns
      // the size only at the end.
      for (std::size_t at = 0; at < it->second.body.size(); at += 1000) {
        std::string piece = it->second.body.substr(at, 1000);
        // The piece is gone after this turn of the loop, so libsoup must take a copy.
        soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(), piece.size());
      }
      // Tells libsoup that no chunk follows; without it the response would stay open.
      soup_message_body_complete(body);
    } else {
      soup_message_body_append(body, SOUP_MEMORY_COPY, it->second.body.data(), it->second.body.size());
    }
  }

  GMainContext* context_ = g_main_context_new();
  // Built from context_, which therefore has to be declared first.
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  SoupServer* server_ = nullptr;
  std::thread thread_;
  unsigned port_ = 0;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
};

const FeedTarget kTarget{"linux", "x86_64", ""};

// Puts `rest` straight after the version, so it must be empty or begin with a comma. An empty one
// gives a document that holds nothing but the version.
std::string feed(const std::string& version, const std::string& rest = R"(, "url": "https://x/p.tar.gz", "signature": "c2ln")") {
  return R"({"version": ")" + version + "\"" + rest + "}";
}

// Checks the feed as version 0.3.1 with real fetches. A path becomes an address on the server,
// while an entry that begins with "http" is used as it is, so a test can also list an address
// outside the server. Log lines are dropped unless the caller gives a vector.
Result<std::optional<UpdateOffer>> check(FeedServer& server, const std::vector<std::string>& paths,
                                         const FeedTarget& target = kTarget, std::vector<std::string>* log = nullptr) {
  std::vector<std::string> urls;
  for (const auto& p : paths) urls.push_back(p.starts_with("http") ? p : server.url(p));
  return updater::check_feed(
      urls, "0.3.1", target, [](const std::string& url) { return updater::fetch_feed(url, "0.3.1"); },
      [log](std::string line) {
        if (log) log->push_back(std::move(line));
      });
}

TEST(UpdateFeed, OffersOnlyAGreaterVersion) {
  FeedServer server;
  // The cases follow semantic versioning. A pre-release ranks below its release, so 0.3.1-rc.1 is
  // older than 0.3.1 while 0.3.2-beta.1 is newer. Build metadata does not count, so 0.3.1+build.7
  // equals the current version and is not offered.
  struct Case {
    const char* version;
    bool offered;
  } cases[] = {{"0.3.1", false}, {"0.3.0", false}, {"0.3.1-rc.1", false}, {"0.3.1+build.7", false},
               {"0.3.2", true},  {"1.0.0", true},  {"0.3.2-beta.1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    server.route("/latest.json", {200, feed(c.version, R"(, "notes": "Fixes", "pub_date": "2026-12-01T10:00:00Z", "url": "https://x/p.tar.gz", "signature": "c2ln")")});
    auto result = check(server, {"/latest.json"});
    ASSERT_TRUE(result.ok()) << result.error();
    // A successful result without a value means that the check worked and found nothing newer,
    // which is different from an error.
    ASSERT_EQ(result->has_value(), c.offered);
    if (c.offered) {
      // The first star opens the Result and the second the optional inside it.
      const UpdateOffer& offer = **result;
      EXPECT_EQ(offer.version, c.version);
      EXPECT_EQ(offer.current_version, "0.3.1");
      EXPECT_EQ(offer.notes, "Fixes");
      EXPECT_EQ(offer.date, "2026-12-01T10:00:00Z");
      EXPECT_EQ(offer.url, "https://x/p.tar.gz");
      EXPECT_EQ(offer.signature, "c2ln");
    }
  }
  // The request names what it wants and who asks.
  EXPECT_EQ(server.requests().front(), "/latest.json application/json tarnel-updater/0.3.1");
}

TEST(UpdateFeed, WalksTheEndpointsUntilOneAnswersWithADocument) {
  FeedServer server;
  server.route("/none", {204, ""});
  server.route("/offer", {200, feed("0.4.0")});
  server.route("/broken", {500, "oops"});
  server.route("/garbage", {200, "<html>"});
  // Valid JSON, but the version is a number and not text, so it must be passed over like a body
  // that does not parse.
  server.route("/untyped", {200, R"({"version": 4})"});
  // No server of this test listens there, so the failure comes from the connection and not from an
  // HTTP status.
  std::string closed = "http://127.0.0.1:1/latest.json";

  // 204 ends the check at once, even with an offer listed after it.
  auto none = check(server, {"/none", "/offer"});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // A single request shows that /offer was not asked.
  EXPECT_EQ(server.requests().size(), 1U);

  // Failures, and bodies that do not parse, pass on to the next endpoint.
  std::vector<std::string> log;
  auto offer = check(server, {"/broken", "/garbage", "/untyped", closed, "/offer"}, kTarget, &log);
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ(offer->value().version, "0.4.0");
  // One line for each of the four endpoints passed over before /offer.
  EXPECT_EQ(log.size(), 4U);

  // Only failure statuses: the fixed text; otherwise the last error.
  auto statuses = check(server, {"/broken", "/missing"});
  ASSERT_FALSE(statuses.ok());
  EXPECT_EQ(statuses.error(), updater::kNoValidRelease);
  // The last endpoint does answer with 200, so its parse error is reported and not the fixed text
  // for failure statuses.
  auto garbage = check(server, {"/broken", "/garbage"});
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error(), "the updater response is not a JSON object");
  EXPECT_FALSE(check(server, {closed}).ok());
}

TEST(UpdateFeed, FindsThisTargetsPackage) {
  FeedServer server;
  const FeedTarget kinded{"linux", "x86_64", "bin"};
  auto entry = [](const std::string& url) { return R"({"url": ")" + url + R"(", "signature": "c2ln"})"; };
  // url_or_error holds either the expected URL or the expected error text. The two never look
  // alike in these cases, so comparing it with whichever the result gives also catches a success
  // where an error was due.
  struct Case {
    const char* name;
    std::string rest;
    FeedTarget target;
    std::string url_or_error;
  } cases[] = {
      {"the plain key serves a marked kind", R"(, "platforms": {"linux-x86_64": )" + entry("plain") + "}", kinded, "plain"},
      {"the kind's key comes first",
       R"(, "platforms": {"linux-x86_64": )" + entry("plain") + R"(, "linux-x86_64-bin": )" + entry("bin") + "}",
       kinded, "bin"},
      {"another system only", R"(, "platforms": {"darwin-x86_64": )" + entry("mac") + "}", kinded,
       R"(None of the fallback platforms ["linux-x86_64-bin", "linux-x86_64"] were found in the response `platforms` object)"},
      {"a top-level url without signature", R"(, "url": "https://x/p.tar.gz")", kTarget,
       "the `signature` field was not set on the updater response"},
      {"neither platforms nor url", "", kTarget, "the `url` field was not set on the updater response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/latest.json", {200, feed("0.4.0", c.rest)});
    auto result = check(server, {"/latest.json"}, c.target);
    if (result.ok()) {
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ(result->value().url, c.url_or_error);
    } else {
      EXPECT_EQ(result.error(), c.url_or_error);
    }
  }
}

TEST(UpdateFeed, FillsThePlaceholdersOfAnEndpoint) {
  const FeedTarget target{"linux", "x86_64", "bin"};
  // The last placeholder is percent-encoded: %7B and %7D are the two braces, so it reads
  // {{bundle_type}} and has to be filled like the plain ones.
  EXPECT_EQ(updater::expand_endpoint("https://h/{{target}}/{{arch}}/{{current_version}}?k=%7B%7Bbundle_type%7D%7D",
                                     "0.3.1", target),
            "https://h/linux/x86_64/0.3.1?k=bin");
  EXPECT_EQ(updater::expand_endpoint("https://h/desktop/latest.json", "0.3.1", target), "https://h/desktop/latest.json");
}

TEST(UpdateDownload, ReportsTheLengthAndEveryPiece) {
  FeedServer server;
  std::string package(300000, 'p');
  // The values step by 7 modulo 256 and repeat only after 256 bytes, so most lost or swapped
  // pieces show up in the comparison. A run of one letter would hide a swap.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7);
  server.route("/known", {200, package});
  server.route("/chunked", {200, package, true});
  server.route("/gone", {404, "no"});
  struct Case {
    const char* path;
    // Empty when the server announces no length, which the start callback must pass on as it is.
    std::optional<std::uint64_t> length;
  } cases[] = {{"/known", package.size()}, {"/chunked", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int started = 0;
    std::optional<std::uint64_t> announced;
    std::vector<std::size_t> pieces;
    auto bytes = updater::download_package(server.url(c.path), "0.3.1",
                                           {[&](std::optional<std::uint64_t> length) {
                                              ++started;
                                              announced = length;
                                            },
                                            [&](std::size_t n) { pieces.push_back(n); }});
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
    // The start callback runs once for the download, not once for each piece.
    EXPECT_EQ(started, 1);
    EXPECT_EQ(announced, c.length);
    // How the body is split depends on the network, so only the sum of the pieces is fixed.
    EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), std::size_t{0}), package.size());
  }
  // A package is asked for as plain bytes, where the feed asks for application/json.
  EXPECT_EQ(server.requests().front(), "/known application/octet-stream tarnel-updater/0.3.1");

  // Both callbacks are left empty here, which the download has to accept.
  auto gone = updater::download_package(server.url("/gone"), "0.3.1", {});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "Download request failed with status: 404");
  // Only the failure matters here: a file address must not be read from the disk as if it were a
  // download.
  EXPECT_FALSE(updater::download_package("file:///etc/passwd", "0.3.1", {}).ok());
}

// Answers one request on a loopback socket with `head` and `body` as they
// are, then closes: a server that may lie about its length.
class RawServer {
 public:
  // Binds and listens before the thread starts, so a client may connect as soon as the constructor
  // returns; the connection waits in the queue until accept takes it.
  RawServer(std::string head, std::string body) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), size);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
    // The port was zero in bind, so the system chose one. getsockname has put it into addr, in
    // network byte order.
    port_ = ntohs(addr.sin_port);
    // The whole answer is built into the lambda, so the thread does not depend on the
    // constructor's parameters, which are gone by the time it writes.
    thread_ = std::thread([this, answer = head + "\r\n\r\n" + body] {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buffer[4096];
      // Reads up to the blank line that ends the request's headers. Closing a socket with unread
      // input can reset the connection and lose the answer on its way to the client.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      (void)!::write(fd, answer.data(), answer.size());
      ::close(fd);
    });
  }
  ~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown wakes an accept that no client reached, so the join does not wait forever. The
    // listener is closed only afterwards, as the thread uses it until it ends.
    thread_.join();
    ::close(listener_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/p"; }

 private:
  int listener_ = -1;
  unsigned port_ = 0;
  std::thread thread_;
};

TEST(UpdateDownload, RefusesAPackageOrFeedOverItsCeiling) {
  // An announced length far past memory is refused before anything is kept.
  RawServer liar("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999", "abc");
  bool started = false;
  // The headers promise far more than the three bytes that follow. The start callback must stay
  // silent, which shows that the refusal came from the announced length.
  auto huge = updater::download_package(liar.url(), "0.3.1", {[&](auto) { started = true; }, {}});
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "The update package is too large");
  EXPECT_FALSE(started);

  // A body that keeps coming stops at the ceiling, with or without a length.
  FeedServer server;
  std::string body(3000, 'p');
  server.route("/known", {200, body});
  server.route("/chunked", {200, body, true});
  for (const char* path : {"/known", "/chunked"}) {
    SCOPED_TRACE(path);
    // The limit is inclusive: 3000 bytes fail against 2999 and pass against 3000.
    auto over = updater::download_package(server.url(path), "0.3.1", {}, 2999);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "The update package is too large");
    EXPECT_TRUE(updater::download_package(server.url(path), "0.3.1", {}, 3000).ok());
  }

  // One byte over the limit and sent in chunks, so no length gives it away and the bytes have to
  // be counted while they arrive.
  server.route("/feed", {200, std::string(updater::kMaxFeedBytes + 1, ' '), true});
  auto feed = updater::fetch_feed(server.url("/feed"), "0.3.1");
  ASSERT_FALSE(feed.ok());
  EXPECT_EQ(feed.error(), "The update feed is too large");
}

}  // namespace
}  // namespace tarnel
