#include "server/router/extractors.hpp"

#include "common/text/unicode.hpp"
#include "common/url/percent_decode.hpp"

namespace wexo::server::router {

std::optional<std::string> decode_path_text(std::string_view raw) {
  std::string out = percent_decode(raw);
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

Result<MultipartBody, Rejection> MultipartBody::extract(RequestContext& context) {
  if (context.body_over_limit()) return unexpected(json::body_too_large_rejection());
  WEXO_CHECK(check_content_type(context.request.headers));
  // The reader looks only at the content type when it opens, and that passed just now.
  auto reader =
      net::MultipartReader::open(context.request.headers.get("content-type").value_or(""), context.request.body);
  return MultipartBody{std::move(reader).value()};
}

Result<void, Rejection> MultipartBody::check_content_type(const net::HttpHeaders& headers) {
  const std::string_view content_type = headers.get("content-type").value_or("");
  const std::string_view media = content_type.substr(0, content_type.find(';'));
  std::size_t start = 0;
  std::size_t end = media.size();
  while (start < end && (media[start] == ' ' || media[start] == '\t')) ++start;
  while (end > start && (media[end - 1] == ' ' || media[end - 1] == '\t')) --end;
  if (!net::equals_ignore_case(media.substr(start, end - start), "multipart/form-data")) {
    return unexpected(Rejection{415, "Expected request with `Content-Type: multipart/form-data`"});
  }
  // The boundary is checked alone: no body is read.
  auto reader = net::MultipartReader::open(content_type, {});
  if (!reader) return unexpected(Rejection{400, "Invalid multipart/form-data request: " + reader.error().message});
  return {};
}

Result<PeerAddress, Rejection> PeerAddress::extract(RequestContext& context) {
  return PeerAddress{context.request.peer};
}

Result<WebSocketRequest, Rejection> WebSocketRequest::extract(RequestContext& context) {
  const net::HttpRequest& request = context.request;
  if (request.method != "GET") return unexpected(Rejection{405, "Request method must be `GET`"});
  bool connection_upgrade = false;
  for (auto value : request.headers.get_all("connection")) {
    std::string lowered(value);
    for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    connection_upgrade = connection_upgrade || lowered.find("upgrade") != std::string::npos;
  }
  if (!connection_upgrade) return unexpected(Rejection{400, "Connection header did not include 'upgrade'"});
  const auto upgrade = request.headers.get("upgrade");
  if (!upgrade || !net::equals_ignore_case(*upgrade, "websocket")) {
    return unexpected(Rejection{400, "`Upgrade` header did not include 'websocket'"});
  }
  if (!request.headers.get("sec-websocket-key"))
    return unexpected(Rejection{400, "`Sec-WebSocket-Key` header missing"});
  const auto version = request.headers.get("sec-websocket-version");
  if (!version || *version != "13") {
    return unexpected(Rejection{400, "`Sec-WebSocket-Version` header did not include '13'"});
  }
  // Only an HTTP/1.1 connection can be taken over.
  if (request.version != 11) {
    return unexpected(Rejection{426, "WebSocket request couldn't be upgraded since no upgrade state was present"});
  }
  return WebSocketRequest{};
}

}  // namespace wexo::server::router
