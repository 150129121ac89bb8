#include "server/router/extractors.hpp"

#include "common/text/unicode.hpp"

namespace wexo::server::router {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> decode_path_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

Rejection path_rejection(std::string_view detail) { return Rejection{400, "Invalid URL: " + std::string(detail)}; }

namespace detail {

Result<std::string, Rejection> parse_param(std::string_view name, std::string_view raw, std::string*) {
  std::optional<std::string> text = decode_path_text(raw);
  if (!text) return unexpected(path_rejection(fmt::format("Cannot parse `{}` with value `{}` as UTF-8", name, raw)));
  return std::move(*text);
}

Result<Uuid, Rejection> parse_param(std::string_view name, std::string_view raw, Uuid*) {
  WEXO_TRY(std::string text, parse_param(name, raw, static_cast<std::string*>(nullptr)));
  auto id = Uuid::parse(text);
  if (!id) return unexpected(path_rejection(id.error()));
  return *id;
}

}  // namespace detail

Result<RawBody, Rejection> RawBody::extract(RequestContext& context) {
  if (context.body_over_limit()) return unexpected(json::body_too_large_rejection());
  return RawBody{std::move(context.request.body)};
}

Result<PeerAddress, Rejection> PeerAddress::extract(RequestContext& context) {
  return PeerAddress{context.request.peer};
}

Result<WebSocketRequest, Rejection> WebSocketRequest::extract(RequestContext& context) {
  if (!context.request.is_websocket_upgrade()) {
    return unexpected(Rejection{400, "Connection header did not include 'upgrade'"});
  }
  return WebSocketRequest{};
}

}  // namespace wexo::server::router
