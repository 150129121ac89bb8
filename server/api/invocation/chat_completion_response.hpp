#pragma once
// How a provider's chat output becomes the OpenAI-style completion the application gets, and the
// successful answer that carries the invocation id in `x-wexo-invocation-id`.

#include <string>

#include "common/json/value.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

inline constexpr std::string_view kInvocationIdHeader = "x-wexo-invocation-id";

// {"choices":[{"finish_reason":"stop","index":0,"message":{"content":reply,"role":"assistant"}}],
//  "created":now in seconds,"id":"chatcmpl-<id>","model":model,"object":"chat.completion"}
Json chat_completion_json(const Uuid& invocation_id, const std::string& model, std::string reply);

// A string output is the reply. An object with a non-empty `choices` array passes through with `id`,
// `object`, `created` and `model` set. Another object's reply is its `reply` member, else its `text`
// member, when that member is a string, else the object's compact JSON. Anything else: its compact JSON.
Json chat_completion_response(const Uuid& invocation_id, const std::string& model, Json output);

// 200 with the body as JSON and the invocation id header; the second form takes the body as written.
Result<net::HttpResponse, ApiError> with_invocation_id_header(const Uuid& invocation_id, const Json& body);
Result<net::HttpResponse, ApiError> with_invocation_id_header(const Uuid& invocation_id, std::string json_text);

}  // namespace wexo::server::api
