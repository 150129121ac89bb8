#pragma once
// Typed inputs of route handlers. A handler names what it needs in its parameter list and the
// router extracts each one, in order, before the handler runs; the first that fails answers the
// request with its plain-text rejection (400, 413, 415 or 422), so extraction failures always come
// before any guard.
//
//   Param<"slug">               one path parameter as text (percent-decoded, UTF-8)
//   Param<"id", Uuid>           ... as a UUID, or an integer type (std::int32_t, std::uint64_t, ...)
//   Query<ListQuery>            the query string read into a record (json/query.hpp rules)
//   JsonBody<CreateApp>         the JSON body read into a record; JsonBody<Json> for any value
//   RawBody                     the body bytes, within the route's body limit
//   PeerAddress                 the connecting client's socket address
//   WebSocketRequest            refuses a request that is not a WebSocket upgrade
//   const AppState&, AppState, const RequestContext&, const net::HttpHeaders&   as they are
//
// Any other type with `static Result<T, json::Rejection> extract(RequestContext&)` is an extractor.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "common/json/codec.hpp"
#include "common/json/query.hpp"
#include "common/json/rejection.hpp"
#include "common/net/multipart_reader.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/router/request_context.hpp"

namespace wexo::server::router {

using json::Rejection;

// A string literal as a template argument: Param<"slug">.
template <std::size_t N>
struct FixedName {
  char text[N]{};
  constexpr FixedName(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit by design
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

// Percent-decoded path text; none when the result is not UTF-8.
std::optional<std::string> decode_path_text(std::string_view raw);

// 400 "Invalid URL: <detail>".
Rejection path_rejection(std::string_view detail);

namespace detail {
// The parsing of one decoded path parameter into T.
Result<std::string, Rejection> parse_param(std::string_view name, std::string_view raw, std::string*);
Result<Uuid, Rejection> parse_param(std::string_view name, std::string_view raw, Uuid*);

template <class T>
requires std::is_integral_v<T> &&
    (!std::is_same_v<T, bool>)Result<T, Rejection> parse_param(std::string_view name, std::string_view raw, T*) {
  WEXO_TRY(std::string text, parse_param(name, raw, static_cast<std::string*>(nullptr)));
  T value{};
  // One leading "+" is accepted before the digits, as a sign.
  const char* begin = text.data();
  if (text.size() > 1 && text[0] == '+' && text[1] >= '0' && text[1] <= '9') ++begin;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    constexpr std::string_view kind = std::is_signed_v<T> ? "i" : "u";
    return unexpected(
        path_rejection(fmt::format("Cannot parse `{}` with value `{}` to a `{}{}`", name, text, kind, sizeof(T) * 8)));
  }
  return value;
}
}  // namespace detail

template <FixedName Name, class T = std::string>
struct Param {
  static constexpr std::string_view name = Name.view();
  T value;

  const T& operator*() const { return value; }
  const T* operator->() const { return &value; }

  static Result<Param, Rejection> extract(RequestContext& context) {
    const std::optional<std::string_view> raw = context.raw_param(name);
    if (!raw) return unexpected(path_rejection(fmt::format("no path parameter `{}`", name)));
    WEXO_TRY(T parsed, detail::parse_param(name, *raw, static_cast<T*>(nullptr)));
    return Param{std::move(parsed)};
  }
};

template <class T>
struct Query {
  T value;
  const T& operator*() const { return value; }
  const T* operator->() const { return &value; }

  static Result<Query, Rejection> extract(RequestContext& context) {
    auto decoded = json::decode_query<T>(context.request.query());
    if (!decoded) return unexpected(json::query_rejection(decoded.error()));
    return Query{std::move(decoded).value()};
  }
};

template <class T>
struct JsonBody {
  T value;
  T& operator*() { return value; }
  const T& operator*() const { return value; }
  const T* operator->() const { return &value; }

  static Result<JsonBody, Rejection> extract(RequestContext& context) {
    if (context.body_over_limit()) return unexpected(json::body_too_large_rejection());
    const auto content_type = context.request.headers.get("content-type");
    if constexpr (std::is_same_v<T, Json>) {
      WEXO_TRY(Json value, json::read_json_body(content_type, context.request.body));
      return JsonBody{std::move(value)};
    } else {
      WEXO_TRY(T value, json::decode_json_body<T>(content_type, context.request.body));
      return JsonBody{std::move(value)};
    }
  }
};

struct RawBody {
  std::string bytes;
  static Result<RawBody, Rejection> extract(RequestContext& context);
};

// A multipart/form-data body, read part by part by the handler. The reader sees the request's body,
// which outlives the handler's call. Another content type is 415; no usable boundary is 400.
struct MultipartBody {
  net::MultipartReader reader;
  static Result<MultipartBody, Rejection> extract(RequestContext& context);
  // The content type's part of that refusal, which needs no body: a route's head check makes it
  // before its own checks.
  static Result<void, Rejection> check_content_type(const net::HttpHeaders& headers);
};

struct PeerAddress {
  net::SocketAddress address;
  static Result<PeerAddress, Rejection> extract(RequestContext& context);
};

// Only checks, in order: GET (else 405 "Request method must be `GET`"); a Connection header holding
// "upgrade" in any letter case, an Upgrade header equal to "websocket" in any letter case, a
// Sec-WebSocket-Key header and Sec-WebSocket-Version "13" (each else 400 with its text); an
// HTTP/1.1 connection (else 426).
struct WebSocketRequest {
  static Result<WebSocketRequest, Rejection> extract(RequestContext& context);
};

}  // namespace wexo::server::router
