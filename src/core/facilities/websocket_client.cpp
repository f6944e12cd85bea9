#include "core/facilities/websocket_client.h"

#include <libsoup/soup.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/facilities/command_args.h"
#include "core/facilities/facility_args.h"

namespace tarnel {
namespace {

struct Unref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

struct Socket {
  std::uint32_t id = 0;
  Owned<SoupWebsocketConnection> connection;
  WebSocketClient::State* state = nullptr;
  /// Dropped with its page: closing, but nothing more reaches the page.
  bool silent = false;
  /// Set when this side closed on a protocol error (a message over the
  /// limit, text that is not UTF-8): the page hears that code and reason,
  /// since the peer's answer carries none of it.
  std::uint16_t error_code = 0;
  std::string error_reason;
};

struct Opening {
  std::uint32_t id = 0;
  std::string url;
  Reply reply;
  Owned<SoupMessage> message;
  Owned<GCancellable> cancellable{g_cancellable_new()};
  std::weak_ptr<WebSocketClient::State> state;
};

}  // namespace

struct WebSocketClient::State {
  WebSocketPolicy policy;
  EventSink* events = nullptr;
  Owned<SoupSession> session;
  std::uint32_t next_id = 1;
  /// The page's sockets, by id.
  std::map<std::uint32_t, std::unique_ptr<Socket>> sockets;
  /// Sockets of a page that is gone, until their closing handshake ends.
  std::map<Socket*, std::unique_ptr<Socket>> closing;
  std::map<std::uint32_t, Opening*> openings;

  void emit(std::uint32_t id, Json message) const {
    events->emit(kWebSocketEvent, Json{{"id", id}, {"message", std::move(message)}});
  }
};

namespace {

using State = WebSocketClient::State;

void on_message(SoupWebsocketConnection* /*connection*/, gint type, GBytes* message, gpointer user_data) {
  auto* socket = static_cast<Socket*>(user_data);
  if (socket->silent) return;
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(message, &size));
  if (type == SOUP_WEBSOCKET_DATA_TEXT) {
    socket->state->emit(socket->id, text_message_json(std::string_view(reinterpret_cast<const char*>(data), size)));
  } else {
    socket->state->emit(socket->id, binary_message_json(data, size));
  }
}

void on_error(SoupWebsocketConnection* /*connection*/, GError* error, gpointer user_data) {
  auto* socket = static_cast<Socket*>(user_data);
  // Protocol errors carry the close code this side sends.
  if (error->domain == SOUP_WEBSOCKET_ERROR && error->code >= 1000 && socket->error_code == 0) {
    socket->error_code = static_cast<std::uint16_t>(error->code);
    socket->error_reason = error->message;
  }
}

gboolean release_connection(gpointer connection) {
  g_object_unref(connection);
  return G_SOURCE_REMOVE;
}

void on_closed(SoupWebsocketConnection* connection, gpointer user_data) {
  auto* socket = static_cast<Socket*>(user_data);
  State* state = socket->state;
  g_signal_handlers_disconnect_by_data(connection, socket);
  std::unique_ptr<Socket> owned;
  if (socket->silent) {
    auto it = state->closing.find(socket);
    if (it == state->closing.end()) return;
    owned = std::move(it->second);
    state->closing.erase(it);
  } else {
    auto it = state->sockets.find(socket->id);
    if (it == state->sockets.end()) return;
    owned = std::move(it->second);
    state->sockets.erase(it);
    const char* reason = soup_websocket_connection_get_close_data(connection);
    if (socket->error_code != 0) {
      state->emit(socket->id, close_message_json(socket->error_code, socket->error_reason));
    } else {
      state->emit(socket->id, close_message_json(soup_websocket_connection_get_close_code(connection),
                                                 reason != nullptr ? reason : ""));
    }
  }
  // The connection is still emitting this signal: let it go on the next turn.
  g_idle_add(release_connection, owned->connection.release());
}

std::string handshake_failure(const Opening& opening, const GError* error) {
  guint status = soup_message_get_status(opening.message.get());
  std::string reason;
  if (status >= 100 && status != SOUP_STATUS_SWITCHING_PROTOCOLS) {
    const char* phrase = soup_message_get_reason_phrase(opening.message.get());
    reason = "the server answered HTTP " + std::to_string(status);
    if (phrase != nullptr && *phrase != '\0') reason += std::string(" ") + phrase;
  } else {
    reason = error != nullptr ? error->message : "the handshake failed";
  }
  // The server's words become one line of the page's error text.
  for (char& c : reason) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return "Could not open a WebSocket to " + opening.url + ": " + reason;
}

void on_connected(GObject* source, GAsyncResult* result, gpointer user_data) {
  std::unique_ptr<Opening> opening(static_cast<Opening*>(user_data));
  GError* raw_error = nullptr;
  Owned<SoupWebsocketConnection> connection(
      soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  std::shared_ptr<State> state = opening->state.lock();
  if (state) state->openings.erase(opening->id);
  if (!state || g_cancellable_is_cancelled(opening->cancellable.get())) {
    if (connection) soup_websocket_connection_close(connection.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    return opening->reply(Error{"Could not open a WebSocket to " + opening->url + ": the page was reloaded"});
  }
  if (!connection) return opening->reply(Error{handshake_failure(*opening, error.get())});

  soup_websocket_connection_set_max_incoming_payload_size(connection.get(), state->policy.max_payload);
  auto socket = std::make_unique<Socket>();
  socket->id = opening->id;
  socket->state = state.get();
  socket->connection = std::move(connection);
  g_signal_connect(socket->connection.get(), "message", G_CALLBACK(on_message), socket.get());
  g_signal_connect(socket->connection.get(), "closed", G_CALLBACK(on_closed), socket.get());
  g_signal_connect(socket->connection.get(), "error", G_CALLBACK(on_error), socket.get());
  state->sockets.emplace(socket->id, std::move(socket));
  opening->reply(Json(opening->id));
}

Result<std::uint32_t> socket_id(double id, std::string_view command) {
  if (id < 1 || id > UINT32_MAX || id != static_cast<double>(static_cast<std::uint32_t>(id))) {
    return Error{arg_error("id", command, "not a socket id")};
  }
  return static_cast<std::uint32_t>(id);
}

void connect_socket(const std::shared_ptr<State>& state, const Json& args, Reply reply) {
  // Every argument has its type before the address is judged.
  auto read = read_websocket_connect_args(args);
  if (!read) return reply(Error{read.error()});
  const std::string* url = &read->url;
  if (auto allowed = check_socket_url(state->policy, *url, "connect"); !allowed) return reply(Error{allowed.error()});
  auto headers = read_socket_headers(args, "connect");
  if (!headers) return reply(Error{headers.error()});

  Owned<SoupMessage> message(soup_message_new("GET", url->c_str()));
  if (!message) return reply(Error{arg_error("url", "connect", "not a URL")});
  // A redirect would carry the request's credentials to another place.
  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* request_headers = soup_message_get_request_headers(message.get());
  for (const auto& [name, value] : *headers) soup_message_headers_replace(request_headers, name.c_str(), value.c_str());

  auto opening = std::make_unique<Opening>();
  opening->id = state->next_id++;
  opening->url = *url;
  opening->reply = std::move(reply);
  opening->message = std::move(message);
  opening->state = state;
  state->openings.emplace(opening->id, opening.get());
  SoupMessage* msg = opening->message.get();
  GCancellable* cancellable = opening->cancellable.get();
  soup_session_websocket_connect_async(state->session.get(), msg, nullptr, nullptr, G_PRIORITY_DEFAULT, cancellable,
                                       on_connected, opening.release());
}

Result<Json> send_message(State& state, const Json& args) {
  // The arguments are read once; the message's text is copied out of them
  // once, then moved on to the connection.
  auto read = read_websocket_send_args(args);
  if (!read) return Error{read.error()};
  auto id = socket_id(read->id, "send");
  if (!id) return Error{id.error()};
  auto message = read_socket_message(std::move(read->message), state.policy.max_payload, "send");
  if (!message) return Error{message.error()};
  auto it = state.sockets.find(*id);
  if (it == state.sockets.end() ||
      soup_websocket_connection_get_state(it->second->connection.get()) != SOUP_WEBSOCKET_STATE_OPEN) {
    return Error{"WebSocket " + std::to_string(*id) + " is not open"};
  }
  SoupWebsocketConnection* connection = it->second->connection.get();
  if (auto* text = std::get_if<OutgoingText>(&*message)) {
    // libsoup takes a NUL-terminated text; a JSON text may hold U+0000. The
    // bytes hand the text over rather than copy it.
    auto owned = std::make_unique<std::string>(std::move(text->text));
    const char* data = owned->data();
    const std::size_t size = owned->size();
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
        g_bytes_new_with_free_func(data, size, [](gpointer kept) { delete static_cast<std::string*>(kept); },
                                   owned.release()),
        &g_bytes_unref);
    soup_websocket_connection_send_message(connection, SOUP_WEBSOCKET_DATA_TEXT, bytes.get());
  } else if (auto* binary = std::get_if<OutgoingBinary>(&*message)) {
    soup_websocket_connection_send_binary(connection, binary->bytes.data(), binary->bytes.size());
  } else {
    const auto& close = std::get<OutgoingClose>(*message);
    soup_websocket_connection_close(connection, close.code, close.reason.empty() ? nullptr : close.reason.c_str());
  }
  return Json(nullptr);
}

void abandon(Socket& socket) {
  socket.silent = true;
  auto* connection = socket.connection.get();
  if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN) {
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
  }
}

}  // namespace

WebSocketClient::WebSocketClient(WebSocketPolicy policy, EventSink& events) : state_(std::make_shared<State>()) {
  state_->policy = std::move(policy);
  state_->events = &events;
  state_->session.reset(soup_session_new());
  // Compressed messages would be inflated before the payload limit sees
  // them; the sync messages are compressed documents already.
  soup_session_remove_feature_by_type(state_->session.get(), SOUP_TYPE_WEBSOCKET_EXTENSION_MANAGER);
}

WebSocketClient::~WebSocketClient() {
  drop_all();
  for (auto& [socket, owned] : state_->closing) g_signal_handlers_disconnect_by_data(owned->connection.get(), socket);
}

void WebSocketClient::register_commands(CommandRegistry& registry) {
  std::weak_ptr<State> weak = state_;
  registry.add_async("plugin:websocket|connect", [weak](const Json& args, Reply reply) {
    auto state = weak.lock();
    if (!state) return reply(Error{"The WebSocket client has stopped"});
    connect_socket(state, args, std::move(reply));
  });
  registry.add("plugin:websocket|send", [weak](const Json& args) -> Result<Json> {
    auto state = weak.lock();
    if (!state) return Error{"The WebSocket client has stopped"};
    return send_message(*state, args);
  });
}

void WebSocketClient::drop_all() {
  for (auto& [id, opening] : state_->openings) g_cancellable_cancel(opening->cancellable.get());
  state_->openings.clear();
  auto sockets = std::move(state_->sockets);
  state_->sockets.clear();
  for (auto& [id, socket] : sockets) {
    abandon(*socket);
    Socket* key = socket.get();
    state_->closing.emplace(key, std::move(socket));
  }
}

std::size_t WebSocketClient::open_sockets() const { return state_->sockets.size(); }

}  // namespace tarnel
