#pragma once
// The request records of the project-scoped invocation API (snake_case keys, as the OpenAI-compatible
// API has them), the socket token query, and the image parts of a chat body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/value.hpp"

namespace wexo::server::api {

// POST /{project_slug}/v1/audio/speech. Unknown keys are skipped.
struct SpeechRequest {
  std::string model;
  std::string input;
  std::optional<std::string> voice;
  std::optional<std::string> response_format;
  std::optional<std::string> user;
};

// POST /{project_slug}/v1/realtime/sessions. Unknown keys are skipped.
struct RealtimeSessionRequest {
  std::string model;
  std::optional<std::string> user;
  std::optional<std::int64_t> expires_in_seconds;
};

// The lifetime of a realtime session: 300 seconds when none was asked for, else the request clamped
// to 60..3600 (zero and negative values give 60).
std::int64_t realtime_session_lifetime_seconds(std::optional<std::int64_t> requested);

// The query of GET /{project_slug}/v1/realtime and /{project_slug}/v1/rpc. Other keys are ignored.
struct SocketTokenQuery {
  std::string token;
};

// The image parts of a chat body, walked lazily: messages[*].content[*] whose `type` is exactly the
// string "image_url". Anything of another shape is skipped; the walk never fails and never looks
// inside a part. The body must outlive the walk.
class ImageUrlPartWalk {
 public:
  explicit ImageUrlPartWalk(const Json& body);
  // The next image part, or null at the end.
  const Json* next_image_url_part();

 private:
  const Json* messages_ = nullptr;
  std::size_t message_ = 0;
  std::size_t part_ = 0;
};

// A base64 `data:` URL split into (media type, payload), both views into `url`: the text must start
// with "data:" (lower case) and hold a comma; the header before the first comma is split at ";" and
// one segment (the first included) must be exactly "base64". The media type is the first segment,
// unchecked and possibly empty. None for anything else.
struct DataUrlParts {
  std::string_view media_type;
  std::string_view payload;
};
std::optional<DataUrlParts> parse_base64_data_url(std::string_view url);

// Every image part in walk order.
std::vector<const Json*> collect_image_url_parts(const Json& body);

// The estimated decoded size of one image part's base64 data URL (`image_url.url`), 0 when it is not
// one: payload length / 4 * 3, less one per trailing "=" (at most two), never below zero.
std::uint64_t image_part_media_bytes(const Json& part);

// The chat trace input summary: {"imageCount", "mediaBytes", "messageCount", "model"}; `model` is
// null unless the body's `model` is a string, `messageCount` 0 unless `messages` is an array.
Json chat_trace_input_summary(const Json& body, const std::vector<const Json*>& image_parts);

}  // namespace wexo::server::api

template <>
struct wexo::json::RecordTraits<wexo::server::api::SpeechRequest> {
  using T = wexo::server::api::SpeechRequest;
  static constexpr std::string_view name = "SpeechRequest";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::tuple{field("model", &T::model), field("input", &T::input), optional("voice", &T::voice),
                 optional("response_format", &T::response_format), optional("user", &T::user)};
};

template <>
struct wexo::json::RecordTraits<wexo::server::api::RealtimeSessionRequest> {
  using T = wexo::server::api::RealtimeSessionRequest;
  static constexpr std::string_view name = "RealtimeSessionRequest";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("model", &T::model), optional("user", &T::user),
                                            optional("expires_in_seconds", &T::expires_in_seconds)};
};

template <>
struct wexo::json::RecordTraits<wexo::server::api::SocketTokenQuery> {
  using T = wexo::server::api::SocketTokenQuery;
  static constexpr std::string_view name = "SocketTokenQuery";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("token", &T::token)};
};
