// What the page may ask of the WebSocket client, checked before anything
// reaches the network: where a socket may go, which request headers it may
// carry, and the messages the page sends on it. Every refusal is one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace tarnel {

/// The largest message a socket takes in or sends out by default. The sync
/// service sends one document's changes per message; a long-edited note
/// runs to a few megabytes, far above libsoup's own 128 KiB.
inline constexpr std::size_t kDefaultMaxWebSocketPayload = std::size_t{64} * 1024 * 1024;

struct WebSocketPolicy {
  /// The service the sockets belong to, as an HTTP origin
  /// ("https://api.example.org"); its sockets use "wss:" (or "ws:" for an
  /// "http:" origin) on the same host and port. Empty allows no service.
  std::string service_origin;
  /// Also allow "ws:" and "wss:" to loopback hosts (127.0.0.0/8,
  /// "localhost", "[::1]"): only when the shell runs for its tests.
  bool allow_loopback = false;
  /// The largest message in either direction, in bytes.
  std::size_t max_payload = kDefaultMaxWebSocketPayload;
};

/// `url` when the policy lets a socket be opened to it; otherwise
/// "Not allowed to connect to <url>" (or an argument error for text that is
/// not a usable URL).
Status check_socket_url(const WebSocketPolicy& policy, std::string_view url, std::string_view command);

/// The request headers of the handshake, from the optional `headers` map of
/// string values. Names must be HTTP tokens; values hold no line breaks or
/// NUL; the headers the handshake itself sets (Host, Connection, Upgrade,
/// Sec-WebSocket-*, and the message framing and cookies) are refused.
Result<std::vector<std::pair<std::string, std::string>>> read_socket_headers(const Json& args, std::string_view command);

/// A message the page sends.
struct OutgoingText {
  std::string text;
};
struct OutgoingBinary {
  std::string bytes;
};
struct OutgoingClose {
  std::uint16_t code = 1000;
  std::string reason;
};
using OutgoingMessage = std::variant<OutgoingText, OutgoingBinary, OutgoingClose>;

/// The `message` argument, a map already read from the arguments (its text
/// is moved out, not copied): {type: "Text", data: text}, {type: "Binary",
/// data: base64 of the bytes} or {type: "Close", data?: {code?, reason?} | null}.
/// Bytes cross the bridge as base64, as the file-system facility's do: a
/// JSON array of numbers costs the page and the shell many times more.
/// A close code is 1000 or 3000-4999 (the others belong to the protocol);
/// a reason is at most 123 bytes; data larger than `max_payload` is refused.
Result<OutgoingMessage> read_socket_message(Json message, std::size_t max_payload, std::string_view command);

/// The event payloads of what arrives on a socket.
Json text_message_json(std::string_view text);
Json binary_message_json(const std::uint8_t* data, std::size_t size);
/// {type: "Close", data: {code, reason}}, or data null when no close frame
/// came (code 0). A reason that is not UTF-8 is replaced.
Json close_message_json(std::uint16_t code, std::string_view reason);

}  // namespace tarnel
