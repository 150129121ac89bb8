/*
 * Checks a chat body and reads the few members the route needs from it. Validation has to come
 * first, since the preparation step writes into the body and relies on it being an object.
 */
#include "server/api/invocation/chat_request.hpp"

#include "common/json/compact_size.hpp"
#include "common/json/member.hpp"
#include "server/api/models/invocation_models.hpp"

namespace wexo::server::api {

namespace {

Unexpected<ApiError> refused(const char* message) { return unexpected(ApiError::invalid(message)); }

bool has_role(const Json& message) { return json::trimmed_string_member(message, "role").has_value(); }

}  // namespace

// The cheap shape checks come before the image walk and the size measurement, which go through the
// whole body.
Result<void, ApiError> validate_chat_request(const Json& body) {
  if (!body.is_object()) return refused("request body must be an object");
  const Json* messages = json::find_member(body, "messages");
  if (messages == nullptr || !messages->is_array()) return refused("messages must be an array");
  if (messages->empty()) return refused("messages must not be empty");
  for (const Json& message : *messages) {
    if (!has_role(message)) return refused("each message must include a role");
    if (json::find_member(message, "content") == nullptr) return refused("each message must include content");
  }
  ImageUrlPartWalk walk(body);
  std::size_t images = 0;
  while (walk.next_image_url_part() != nullptr) {
    // Counts before comparing, so the 16th image passes and the 17th is refused.
    if (++images > kMaxChatImages) return refused("chat requests support at most 16 images");
  }
  if (!json::compact_json_size(body, kMaxChatBodyBytes)) return refused("request body is too large");
  return {};
}

// The trimmed model is returned only; the body keeps `model` as it was sent.
Result<std::optional<std::string>, ApiError> prepare_chat_body(Json& body) {
  std::optional<std::string> model = json::trimmed_string_member(body, "model");
  const Json* stream = json::find_member(body, "stream");
  if (stream != nullptr && stream->is_boolean() && stream->get<bool>()) {
    return refused("streaming chat completions are not supported yet");
  }
  // Adds the member when it is missing and overwrites other values: "stream": "true" is a string,
  // so it is not refused above and becomes false here.
  body["stream"] = false;
  return model;
}

std::optional<std::string> chat_selection_key(const Json& body) { return json::trimmed_string_member(body, "user"); }

}  // namespace wexo::server::api
