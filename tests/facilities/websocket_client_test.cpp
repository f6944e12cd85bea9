/*
 * Runs the WebSocket client against a real libsoup server on loopback, inside the test's own
 * process. Tests call the client through the command registry, as a page would, and its messages
 * come back through an event sink that records them. The server's callbacks run on the default
 * main context, so nothing arrives unless run_until turns it: a test sends, runs the loop until
 * the expected events are there, then compares them. The remaining tests check which addresses the
 * policy lets through and the exact words used for refused arguments.
 */
#include "core/facilities/websocket_client.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/fs/text_codec.h"

namespace tarnel {
namespace {

// A loopback libsoup server with a socket at /echo that sends back what it
// receives, and answers the text "close <code> <reason>" by closing with
// that code, "big <n>" with n binary bytes, and "whoami" with the
// Authorization header of the handshake. /refuse answers 401.
class LoopbackServer {
 public:
  LoopbackServer() : server_(soup_server_new(nullptr, nullptr)) {
    // The server keeps `this` as the data for its callbacks, so the object must stay at one
    // address while it listens.
    soup_server_add_websocket_handler(server_, "/echo", nullptr, nullptr, &LoopbackServer::on_socket, this, nullptr);
    soup_server_add_handler(server_, "/refuse", &LoopbackServer::on_refuse, nullptr, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system choose a free port, so runs side by side do not collide. The real
    // number is then read from the server's own address.
    EXPECT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~LoopbackServer() {
    // The handlers carry a pointer to this object and come off first, so a connection that closes
    // later cannot call into it. The unref gives back the reference taken in on_socket.
    for (auto* connection : connections_) {
      g_signal_handlers_disconnect_by_data(connection, this);
      g_object_unref(connection);
    }
    g_object_unref(server_);
  }

  [[nodiscard]] std::string url(const std::string& path = "/echo") const {
    return "ws://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::vector<int> close_codes;  // as the server received them
  // Counts the handshakes that reached /echo, which lets a test show that a refused connect never
  // got as far as the server.
  int open_count = 0;

 private:
  static void on_refuse(SoupServer* /*server*/, SoupServerMessage* msg, const char* /*path*/, GHashTable* /*query*/,
                        gpointer /*data*/) {
    soup_server_message_set_status(msg, 401, nullptr);
  }

  static void on_socket(SoupServer* /*server*/, SoupServerMessage* msg, const char* /*path*/,
                        SoupWebsocketConnection* connection, gpointer data) {
    auto* self = static_cast<LoopbackServer*>(data);
    const char* auth = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Authorization");
    // The request is at hand only during the handshake, so the header is copied onto the
    // connection, which frees it at its own end. Without a header an empty string is kept, so
    // "whoami" has text to send.
    g_object_set_data_full(G_OBJECT(connection), "auth", g_strdup(auth != nullptr ? auth : ""), g_free);
    // The handler has to take its own reference, or the connection would be released, and so
    // closed, soon after this returns.
    self->connections_.push_back(static_cast<SoupWebsocketConnection*>(g_object_ref(connection)));
    ++self->open_count;
    g_signal_connect(connection, "message", G_CALLBACK(&LoopbackServer::on_message), self);
    g_signal_connect(connection, "closed", G_CALLBACK(&LoopbackServer::on_closed), self);
  }

  static void on_message(SoupWebsocketConnection* connection, gint type, GBytes* message, gpointer /*data*/) {
    gsize size = 0;
    const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    // The size is passed along because the message may hold zero bytes and need not end in one.
    std::string text(bytes, size);
    if (type == SOUP_WEBSOCKET_DATA_TEXT && text.starts_with("close ")) {
      // For "close 1008 token revoked" the search from 6 finds the space at 10: characters 6 to 9
      // are the code and the reason starts at 11. The command needs that second space.
      auto space = text.find(' ', 6);
      soup_websocket_connection_close(connection, static_cast<gushort>(std::stoi(text.substr(6, space - 6))),
                                      text.substr(space + 1).c_str());
    } else if (type == SOUP_WEBSOCKET_DATA_TEXT && text.starts_with("big ")) {
      std::string payload(std::stoul(text.substr(4)), 'x');
      soup_websocket_connection_send_binary(connection, payload.data(), payload.size());
    } else if (type == SOUP_WEBSOCKET_DATA_TEXT && text == "whoami") {
      soup_websocket_connection_send_text(connection,
                                          static_cast<const char*>(g_object_get_data(G_OBJECT(connection), "auth")));
    } else {
      // Anything else goes back with the type it came with. That includes binary messages, even if
      // their bytes spell one of the commands.
      soup_websocket_connection_send_message(connection, static_cast<SoupWebsocketDataType>(type), message);
    }
  }

  static void on_closed(SoupWebsocketConnection* connection, gpointer data) {
    static_cast<LoopbackServer*>(data)->close_codes.push_back(soup_websocket_connection_get_close_code(connection));
  }

  SoupServer* server_;
  int port_ = 0;
  // Holds one reference for each socket, open or closed, until the server is destroyed.
  std::vector<SoupWebsocketConnection*> connections_;
};

struct Events final : EventSink {
  std::vector<Json> seen;
  void emit(std::string_view event, const Json& payload) override {
    EXPECT_EQ(event, kWebSocketEvent);
    seen.push_back(payload);
  }
  // Picks one socket's messages in the order they arrived and strips the id. The result is a copy,
  // so it does not grow when later events come in.
  [[nodiscard]] std::vector<Json> of(std::uint32_t id) const {
    std::vector<Json> out;
    for (const auto& e : seen) {
      if (e["id"] == id) out.push_back(e["message"]);
    }
    return out;
  }
};

// Runs the default main context until `done` holds or five seconds pass.
bool run_until(const std::function<bool()>& done) {
  // The monotonic clock counts microseconds, so this is 5,000,000 ahead, and a change of the
  // system time does not move it.
  gint64 deadline = g_get_monotonic_time() + gint64{5} * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    // FALSE keeps this from blocking when no event is waiting, so the condition and the deadline
    // are still looked at. The short sleep keeps the loop from taking up a whole processor.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(200);
  }
  return true;
}

class WebSocketClientTest : public ::testing::Test {
 protected:
  // The `true` marks a test run, which is what lets the client reach the loopback server although
  // the policy names another service.
  explicit WebSocketClientTest(std::size_t max_payload = kDefaultMaxWebSocketPayload)
      : client_(WebSocketPolicy{"https://sync.example.org", true, max_payload}, events_) {
    client_.register_commands(registry_);
  }

  // Makes a plain call out of one that answers later: it starts the command, then turns the main
  // loop until the answer is in. If none comes, the test fails and the caller still gets an error
  // to look at.
  Result<Json> call(const std::string& name, const Json& args) {
    std::optional<Result<Json>> answer;
    registry_.call(name, args, [&](Result<Json> r) { answer.emplace(std::move(r)); });
    EXPECT_TRUE(run_until([&] { return answer.has_value(); })) << name;
    return answer.value_or(Result<Json>(Error{"no answer"}));
  }
  // Gives 0 when the connect failed. No socket has that id, as the last test shows by having it
  // refused.
  std::uint32_t connect(const Json& args) {
    auto id = call("plugin:websocket|connect", args);
    EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error());
    return id.ok() ? id->get<std::uint32_t>() : 0;
  }
  Result<Json> send(std::uint32_t id, const Json& message) {
    return call("plugin:websocket|send", Json{{"id", id}, {"message", message}});
  }

  LoopbackServer server_;
  Events events_;
  CommandRegistry registry_;
  // Declared last because it is built on events_ and registers its commands in registry_. It is
  // therefore also destroyed first, while both of them and the server still exist.
  WebSocketClient client_;
};

Json text(const std::string& data) { return Json{{"type", "Text"}, {"data", data}}; }

TEST_F(WebSocketClientTest, CarriesHeadersTextAndBinaryFramesThenTheCloseBothWays) {
  auto id = connect(Json{{"url", server_.url()}, {"headers", {{"Authorization", "Bearer t0k"}}}});
  ASSERT_TRUE(send(id, text("whoami")).ok());
  // Bytes cross the bridge as base64: 00 01 7f 80 ff.
  ASSERT_TRUE(send(id, Json{{"type", "Binary"}, {"data", "AAF/gP8="}}).ok());
  ASSERT_TRUE(send(id, text("h\u00e9llo")).ok());
  // The three replies come back in the order the messages were sent, so they can be compared by
  // position.
  ASSERT_TRUE(run_until([&] { return events_.of(id).size() == 3; }));
  auto got = events_.of(id);
  EXPECT_EQ(got[0], text("Bearer t0k"));
  EXPECT_EQ(got[1], (Json{{"type", "Binary"}, {"data", "AAF/gP8="}}));
  EXPECT_EQ(got[2], text("h\u00e9llo"));

  // 4000 lies in the range a page may use for its own codes, and it has to reach the server
  // unchanged.
  ASSERT_TRUE(send(id, Json{{"type", "Close"}, {"data", {{"code", 4000}, {"reason", "done"}}}}).ok());
  ASSERT_TRUE(run_until([&] { return events_.of(id).size() == 4; }));
  EXPECT_EQ(events_.of(id)[3]["type"], "Close");
  EXPECT_EQ(server_.close_codes, std::vector<int>{4000});
  // The Close event is the last for a socket: once it is out, the client no longer counts the
  // socket as open.
  EXPECT_EQ(client_.open_sockets(), 0U);
}

TEST_F(WebSocketClientTest, ReportsTheServersCloseFrameAndRefusesSendsAfterIt) {
  auto id = connect(Json{{"url", server_.url()}});
  ASSERT_TRUE(send(id, text("close 1008 token revoked")).ok());
  ASSERT_TRUE(run_until([&] { return !events_.of(id).empty(); }));
  EXPECT_EQ(events_.of(id).back(), (Json{{"type", "Close"}, {"data", {{"code", 1008}, {"reason", "token revoked"}}}}));
  // The socket is gone after the server's close, so its id gets the same answer as one that never
  // existed.
  auto late = send(id, text("anyone?"));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "WebSocket " + std::to_string(id) + " is not open");
}

TEST_F(WebSocketClientTest, RefusesAHandshakeTheServerDeclinesWithItsStatus) {
  auto refused = call("plugin:websocket|connect", Json{{"url", server_.url("/refuse")}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Could not open a WebSocket to " + server_.url("/refuse") +
                                 ": the server answered HTTP 401 Unauthorized");
  auto nobody = call("plugin:websocket|connect", Json{{"url", "ws://127.0.0.1:1/echo"}});
  ASSERT_FALSE(nobody.ok());
  // Nothing is expected to listen on port 1. The reason after the prefix comes from the system or
  // the library, so it is left open.
  EXPECT_TRUE(nobody.error().starts_with("Could not open a WebSocket to ws://127.0.0.1:1/echo: ")) << nobody.error();
}

TEST_F(WebSocketClientTest, KeepsManySocketsApart) {
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(connect(Json{{"url", server_.url()}}));
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_TRUE(send(ids[i], text("socket " + std::to_string(i))).ok());
  // Forty events in total, and exactly one for each id below, leave no room for a message that was
  // lost, doubled or given to the wrong socket.
  ASSERT_TRUE(run_until([&] { return events_.seen.size() == ids.size(); }));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(events_.of(ids[i]).size(), 1U);
    EXPECT_EQ(events_.of(ids[i])[0], text("socket " + std::to_string(i)));
  }
  EXPECT_EQ(client_.open_sockets(), ids.size());
}

TEST_F(WebSocketClientTest, DropsThePagesSocketsSilentlyWhenThePageGoes) {
  auto id = connect(Json{{"url", server_.url()}});
  std::optional<Result<Json>> pending;
  // Started but not waited for: the main loop has not turned since, so this handshake is still
  // under way when the sockets are dropped.
  registry_.call("plugin:websocket|connect", Json{{"url", server_.url()}},
                 [&](Result<Json> r) { pending.emplace(std::move(r)); });
  client_.drop_all();
  ASSERT_TRUE(run_until([&] { return pending.has_value() && !server_.close_codes.empty(); }));
  // The unfinished connect must still be answered, with an error, and must not leave an open
  // socket behind.
  EXPECT_FALSE(pending->ok());
  EXPECT_EQ(server_.close_codes.front(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY);
  // The server is told with a close code, but no Close event is sent, since the page that would
  // read it is gone.
  EXPECT_TRUE(events_.seen.empty());
  EXPECT_FALSE(send(id, text("still there?")).ok());
}

class SmallPayloadTest : public WebSocketClientTest {
 protected:
  SmallPayloadTest() : WebSocketClientTest(1024) {}
};

TEST_F(SmallPayloadTest, ClosesOnAnIncomingMessageOverTheLimitAndRefusesToSendOne) {
  auto id = connect(Json{{"url", server_.url()}});
  // Exactly 1024 bytes are within the limit, and one more is over it.
  ASSERT_TRUE(send(id, text("big 1024")).ok());
  ASSERT_TRUE(run_until([&] { return !events_.of(id).empty(); }));
  EXPECT_EQ(fs::base64_decode(events_.of(id)[0]["data"].get<std::string>())->size(), 1024U);

  // The limit counts the decoded bytes. In base64 both 1024 and 1025 bytes take 1368 characters,
  // so the length of the text could not tell them apart.
  auto large = send(id, Json{{"type", "Binary"}, {"data", fs::base64_encode(std::string(1025, 'y'))}});
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error(), "invalid args `message` for command `send`: the message is larger than 1024 bytes");

  // The refused send left the socket open. A message over the limit coming in is different: it
  // ends the connection and is reported as a Close, not as data.
  ASSERT_TRUE(send(id, text("big 1025")).ok());
  ASSERT_TRUE(run_until([&] { return events_.of(id).size() == 2; }));
  EXPECT_EQ(events_.of(id)[1]["type"], "Close");
  EXPECT_EQ(events_.of(id)[1]["data"]["code"], SOUP_WEBSOCKET_CLOSE_TOO_BIG);
}

TEST(WebSocketPolicy, AllowsOnlyTheServicesSocketOriginAndLoopbackInTestRuns) {
  WebSocketPolicy service{"https://sync.example.org", false};
  WebSocketPolicy testing{"https://sync.example.org", true};
  struct Case {
    const char* url;
    bool service;
    bool testing;
  };
  // An https service is reached over wss. Host names ignore case and 443 is the default port of
  // wss, so the second address has the same origin as the first. Several refused hosts merely
  // begin with an allowed name or number, which a comparison of prefixes would let through.
  const Case cases[] = {
      {"wss://sync.example.org/sync/w1", true, true},
      {"wss://SYNC.example.org:443/sync/w1?x=1", true, true},
      // Another scheme, host or port than the service's.
      {"ws://sync.example.org/sync/w1", false, false},
      {"wss://sync.example.org:8443/sync/w1", false, false},
      {"wss://sync.example.org.evil.test/sync", false, false},
      {"wss://evil.test/sync", false, false},
      {"https://sync.example.org/sync", false, false},
      // Credentials or a fragment in the URL.
      {"wss://user:pw@sync.example.org/sync", false, false},
      {"wss://sync.example.org/sync#frag", false, false},
      // Loopback only in test runs.
      {"ws://127.0.0.1:4000/sync/w", false, true},
      {"ws://localhost:4000/sync/w", false, true},
      {"ws://[::1]:4000/sync/w", false, true},
      {"ws://127.0.0.1.evil.test/sync", false, false},
      {"ws://128.0.0.1/sync", false, false},
  };
  for (const auto& c : cases) {
    // Each address is tried under both policies, so the table also shows that a test run adds
    // loopback and nothing else.
    EXPECT_EQ(check_socket_url(service, c.url, "connect").ok(), c.service) << c.url;
    EXPECT_EQ(check_socket_url(testing, c.url, "connect").ok(), c.testing) << c.url;
  }
  EXPECT_EQ(check_socket_url(service, "wss://evil.test/x", "connect").error(),
            "Not allowed to connect to wss://evil.test/x");
  // The host is the allowed one, so it is the line break that is refused. The message does not
  // repeat the address, which would split it over two lines.
  EXPECT_EQ(check_socket_url(service, "wss://sync.example.org/\nx", "connect").error(),
            "invalid args `url` for command `connect`: the URL holds control characters");
  // A policy left at its defaults lets not even the service's address through.
  EXPECT_FALSE(check_socket_url(WebSocketPolicy{}, "wss://sync.example.org/", "connect").ok());
}

TEST_F(WebSocketClientTest, RefusesHostileArgumentsWithOneLine) {
  const std::string url = server_.url();
  // Handshake headers.
  const std::pair<Json, std::string> connects[] = {
      {Json{{"url", 5}}, "invalid args `url` for command `connect`: invalid type: integer `5`, expected a string"},
      {Json{{"url", url}, {"headers", {{"Host", "evil"}}}},
       "invalid args `headers` for command `connect`: the header Host is set by the connection itself"},
      {Json{{"url", url}, {"headers", {{"Sec-WebSocket-Key", "x"}}}},
       "invalid args `headers` for command `connect`: the header Sec-WebSocket-Key is set by the connection itself"},
      {Json{{"url", url}, {"headers", {{"X-A", "a\r\nHost: evil"}}}},
       "invalid args `headers` for command `connect`: the value of X-A holds a line break or NUL"},
      {Json{{"url", url}, {"headers", {{"Bad Name", "a"}}}},
       "invalid args `headers` for command `connect`: a header name must be an HTTP token"},
      {Json{{"url", url}, {"headers", {{"X-A", 1}}}},
       "invalid args `headers` for command `connect`: invalid type: integer `1`, expected a string"},
  };
  // Each case breaks one rule for the address or the headers. A line break inside a value, for
  // instance, would end that header and start another one.
  for (const auto& [args, error] : connects) {
    auto answer = call("plugin:websocket|connect", args);
    ASSERT_FALSE(answer.ok()) << args.dump();
    EXPECT_EQ(answer.error(), error);
  }
  // All of them were turned down before a handshake reached the server.
  EXPECT_EQ(server_.open_count, 0);

  auto id = connect(Json{{"url", url}});
  // Messages.
  const std::pair<Json, std::string> messages[] = {
      {Json{{"type", "Ping"}}, "unknown message type `Ping`, expected Text, Binary or Close"},
      {Json{{"type", "Text"}, {"data", 3}}, "invalid type: integer `3`, expected a string"},
      {Json{{"type", "Binary"}, {"data", {1, 2}}}, "invalid type: sequence, expected a base64 string"},
      {Json{{"type", "Binary"}, {"data", "AAF/\ngP8="}}, "the data is not base64"},
      {Json{{"type", "Close"}, {"data", {{"code", 1005}}}}, "a close code must be 1000 or 3000-4999"},
      {Json{{"type", "Close"}, {"data", {{"reason", std::string(124, 'r')}}}}, "a close reason is at most 123 bytes"},
  };
  // The id is valid here, so the message alone is at fault. Code 1005 is reserved for "no code was
  // received" and may not be sent. A reason ends at 123 bytes because a close frame carries at
  // most 125 and the code takes two. The base64 text would be valid without its line break.
  for (const auto& [message, error] : messages) {
    auto answer = send(id, message);
    ASSERT_FALSE(answer.ok()) << message.dump();
    EXPECT_EQ(answer.error(), "invalid args `message` for command `send`: " + error);
  }
  // An id has to be a positive whole number: zero, a negative, a fraction and a number written as
  // text are all refused.
  for (const Json& bad : {Json(0), Json(-1), Json(1.5), Json("1")}) {
    auto answer = call("plugin:websocket|send", Json{{"id", bad}, {"message", text("x")}});
    ASSERT_FALSE(answer.ok()) << bad.dump();
  }
  EXPECT_EQ(send(id + 1000, text("x")).error(), "WebSocket " + std::to_string(id + 1000) + " is not open");
  // None of the refused messages closed or harmed the one good socket.
  EXPECT_EQ(client_.open_sockets(), 1U);
}

}  // namespace
}  // namespace tarnel
