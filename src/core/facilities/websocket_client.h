// The page's WebSocket client ("plugin:websocket|…") on libsoup 3, for the
// sync service's socket. A socket is opened only where the policy allows
// (core/facilities/websocket_policy.h); what arrives on it reaches the page
// as kWebSocketEvent with the socket's id. Everything runs on the thread
// whose main context is the default one (the GTK main thread in the app).
//
//   websocket|connect {url, headers?}  -> the socket's id (a number), once
//        the handshake is done; fails with the reason when it cannot be done
//   websocket|send    {id, message}    -> null; message {type: "Text", data: text}
//        | {type: "Binary", data: base64} | {type: "Close", data?: {code?, reason?} | null}
//        (a close without data is a normal close, 1000)
//   event kWebSocketEvent {id, message}: message {type: "Text", data: text}
//        | {type: "Binary", data: base64} | {type: "Close", data: {code, reason} | null};
//        Close is a socket's last event (data null when the connection
//        ended without a close frame).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "core/bridge/registry.h"
#include "core/facilities/websocket_policy.h"

namespace tarnel {

inline constexpr std::string_view kWebSocketEvent = "tarnel://websocket";

class WebSocketClient {
 public:
  /// `events` must outlive the client.
  WebSocketClient(WebSocketPolicy policy, EventSink& events);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  /// Registers connect and send; the client must outlive the registry's use.
  void register_commands(CommandRegistry& registry);

  /// Closes every socket (going away, 1001) and abandons every handshake,
  /// telling the page nothing: the page that opened them is gone. Ids are
  /// never reused, so a new page cannot reach an old socket.
  void drop_all();

  /// Sockets the page can still use (handshake done, not closed).
  [[nodiscard]] std::size_t open_sockets() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarnel
