#pragma once
// The body of a chat completion request: the checks it must pass before an App is looked up, and the
// three members the route reads for itself (`model`, `stream`, `user`). Everything else in the body
// is the provider's business and travels on unchanged.

#include <cstddef>
#include <optional>
#include <string>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

inline constexpr std::size_t kMaxChatImages = 16;
// The most bytes of the body written again as compact JSON (the bytes received do not count).
inline constexpr std::size_t kMaxChatBodyBytes = 16'777'216;

// In order, the first failure as Invalid: "request body must be an object"; "messages must be an
// array"; "messages must not be empty"; per message, first to last, "each message must include a
// role" (not an object, no string role, or a blank one) then "each message must include content";
// "chat requests support at most 16 images"; "request body is too large".
Result<void, ApiError> validate_chat_request(const Json& body);

// After validate_chat_request: the trimmed `model` (none when missing, not a string or blank); a
// `stream` that is the JSON value true is Invalid "streaming chat completions are not supported
// yet"; otherwise `stream` is set to false.
Result<std::optional<std::string>, ApiError> prepare_chat_body(Json& body);

// The trimmed `user` of the body, none when missing, not a string or blank: the rollout's selection key.
std::optional<std::string> chat_selection_key(const Json& body);

}  // namespace wexo::server::api
