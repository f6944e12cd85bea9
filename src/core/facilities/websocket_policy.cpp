#include "core/facilities/websocket_policy.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>

#include "core/bridge/command_args.h"
#include "core/fs/text_codec.h"

namespace tarnel {
namespace {

constexpr std::size_t kMaxHeaders = 64;
constexpr std::size_t kMaxHeaderBytes = std::size_t{8} * 1024;
constexpr std::size_t kMaxCloseReasonBytes = 123;

struct UriFree {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriFree>;

UriPtr parse_uri(const std::string& text) {
  return UriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

int effective_port(GUri* uri, bool secure) {
  int port = g_uri_get_port(uri);
  if (port > 0) return port;
  return secure ? 443 : 80;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(start, end - start);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(part)) > 255) {
      return false;
    }
    ++parts;
    start = end + 1;
  }
  return parts == 4;
}

bool is_token_char(unsigned char c) {
  if (std::isalnum(c) != 0) return true;
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return kExtra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_handshake_header(const std::string& name) {
  static constexpr std::array<std::string_view, 9> kOwned = {
      "host",   "connection",        "upgrade", "content-length", "transfer-encoding",
      "cookie", "proxy-authorization", "te",     "keep-alive"};
  return name.starts_with("sec-websocket-") ||
         std::find(kOwned.begin(), kOwned.end(), name) != kOwned.end();
}

bool is_integer_in(const Json& value, std::int64_t low, std::int64_t high) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(high) && static_cast<std::int64_t>(v) >= low;
  }
  return value.is_number_integer() && value.get<std::int64_t>() >= low && value.get<std::int64_t>() <= high;
}

// The page's JSON must be UTF-8 whatever the peer sent.
std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())),
                                                  &g_free);
  return valid.get();
}

}  // namespace

Status check_socket_url(const WebSocketPolicy& policy, std::string_view url, std::string_view command) {
  std::string text(url);
  if (text.size() > kMaxHeaderBytes) return Error{arg_error("url", command, "the URL is too long")};
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return Error{arg_error("url", command, "the URL holds control characters")};
  }
  UriPtr uri = parse_uri(text);
  if (!uri || g_uri_get_host(uri.get()) == nullptr) return Error{arg_error("url", command, "not a URL")};
  const std::string refused = "Not allowed to connect to " + text;
  std::string scheme = lower(g_uri_get_scheme(uri.get()));
  if (scheme != "ws" && scheme != "wss") return Error{refused};
  // Credentials in the URL would be sent to whoever answers; fragments
  // mean nothing to a socket.
  if (g_uri_get_userinfo(uri.get()) != nullptr || g_uri_get_fragment(uri.get()) != nullptr) return Error{refused};
  std::string host = lower(g_uri_get_host(uri.get()));
  bool secure = scheme == "wss";

  if (policy.allow_loopback && is_loopback_host(host)) return ok_status();
  if (policy.service_origin.empty()) return Error{refused};
  UriPtr service = parse_uri(policy.service_origin);
  if (!service || g_uri_get_host(service.get()) == nullptr) return Error{refused};
  std::string service_scheme = lower(g_uri_get_scheme(service.get()));
  bool service_secure = service_scheme == "https";
  if (!service_secure && service_scheme != "http") return Error{refused};
  if (secure != service_secure || host != lower(g_uri_get_host(service.get())) ||
      effective_port(uri.get(), secure) != effective_port(service.get(), service_secure)) {
    return Error{refused};
  }
  return ok_status();
}

Result<std::vector<std::pair<std::string, std::string>>> read_socket_headers(const Json& args,
                                                                             std::string_view command) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!args.is_object()) return out;
  auto it = args.find("headers");
  if (it == args.end() || it->is_null()) return out;
  if (!it->is_object()) return Error{arg_error("headers", command, invalid_type(*it, "a map"))};
  if (it->size() > kMaxHeaders) return Error{arg_error("headers", command, "too many headers")};
  for (const auto& [name, value] : it->items()) {
    if (!value.is_string()) return Error{arg_error("headers", command, invalid_type(value, "a string"))};
    const auto& text = value.get_ref<const std::string&>();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_token_char(c); })) {
      return Error{arg_error("headers", command, "a header name must be an HTTP token")};
    }
    if (is_handshake_header(lower(name))) {
      return Error{arg_error("headers", command, "the header " + name + " is set by the connection itself")};
    }
    if (name.size() + text.size() > kMaxHeaderBytes) {
      return Error{arg_error("headers", command, "the header " + name + " is too long")};
    }
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Error{arg_error("headers", command, "the value of " + name + " holds a line break or NUL")};
    }
    out.emplace_back(name, text);
  }
  return out;
}

Result<OutgoingMessage> read_socket_message(Json message, std::size_t max_payload, std::string_view command) {
  if (!message.is_object()) return Error{arg_error("message", command, invalid_type(message, "a map"))};
  auto type_it = message.find("type");
  if (type_it == message.end() || !type_it->is_string()) {
    return Error{arg_error("message", command, "missing field `type`")};
  }
  const auto& type = type_it->get_ref<const std::string&>();
  auto data_it = message.find("data");
  Json* data = data_it == message.end() ? nullptr : &*data_it;
  auto too_large = [&] {
    return Error{arg_error("message", command, "the message is larger than " + std::to_string(max_payload) + " bytes")};
  };

  if (type == "Text") {
    if (data == nullptr || !data->is_string()) {
      return Error{arg_error("message", command, data == nullptr ? "missing field `data`" : invalid_type(*data, "a string"))};
    }
    if (data->get_ref<const std::string&>().size() > max_payload) return too_large();
    return OutgoingMessage{OutgoingText{std::move(data->get_ref<std::string&>())}};
  }
  if (type == "Binary") {
    if (data == nullptr || !data->is_string()) {
      return Error{arg_error("message", command,
                             data == nullptr ? "missing field `data`" : invalid_type(*data, "a base64 string"))};
    }
    const auto& text = data->get_ref<const std::string&>();
    // Four characters carry three bytes: refuse before decoding anything huge.
    if (text.size() / 4 * 3 > max_payload + 3) return too_large();
    auto bytes = fs::base64_decode(text);
    if (!bytes) return Error{arg_error("message", command, "the data is not base64")};
    if (bytes->size() > max_payload) return too_large();
    return OutgoingMessage{OutgoingBinary{std::move(*bytes)}};
  }
  if (type == "Close") {
    OutgoingClose out;
    if (data == nullptr || data->is_null()) return OutgoingMessage{out};
    if (!data->is_object()) return Error{arg_error("message", command, invalid_type(*data, "a map"))};
    if (auto code = data->find("code"); code != data->end() && !code->is_null()) {
      if (!is_integer_in(*code, 1000, 1000) && !is_integer_in(*code, 3000, 4999)) {
        return Error{arg_error("message", command, "a close code must be 1000 or 3000-4999")};
      }
      out.code = static_cast<std::uint16_t>(code->get<std::int64_t>());
    }
    if (auto reason = data->find("reason"); reason != data->end() && !reason->is_null()) {
      if (!reason->is_string()) return Error{arg_error("message", command, invalid_type(*reason, "a string"))};
      out.reason = reason->get<std::string>();
      if (out.reason.size() > kMaxCloseReasonBytes) {
        return Error{arg_error("message", command, "a close reason is at most 123 bytes")};
      }
    }
    return OutgoingMessage{std::move(out)};
  }
  return Error{arg_error("message", command, "unknown message type `" + type + "`, expected Text, Binary or Close")};
}

Json text_message_json(std::string_view text) { return Json{{"type", "Text"}, {"data", valid_utf8(text)}}; }

Json binary_message_json(const std::uint8_t* data, std::size_t size) {
  return Json{{"type", "Binary"},
              {"data", fs::base64_encode(std::string_view(reinterpret_cast<const char*>(data), size))}};
}

Json close_message_json(std::uint16_t code, std::string_view reason) {
  if (code == 0) return Json{{"type", "Close"}, {"data", nullptr}};
  return Json{{"type", "Close"}, {"data", {{"code", code}, {"reason", valid_utf8(reason)}}}};
}

}  // namespace tarnel
