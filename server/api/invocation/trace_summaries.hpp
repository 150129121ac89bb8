#pragma once
// What an endpoint trace keeps of a chat request: the body with every image URL replaced by a
// placeholder and a small record that identifies the image without its content. The span's input
// summary is chat_trace_input_summary (server/api/models/invocation_models.hpp).

#include "common/json/value.hpp"

namespace wexo::server::api {

inline constexpr std::string_view kImageContentOmitted = "[image content omitted]";

// A copy of the body in which every image part whose `image_url` is an object gets `url` = the
// placeholder and `trace` = {"source":"data", "mediaType", "encodedBytes", "decodedBytes" (null when
// the payload is not canonical padded base64), "sha256"} for a base64 data URL, else
// {"source":"reference", "sha256"} of the URL text (empty when `url` is not a string). Digests are
// SHA-256 in unpadded standard base64, of the decoded bytes or, when they do not decode, of the text.
Json summarize_chat_input(const Json& body);
// Whether summarize_chat_input(body) differs from the body: it has an image part whose `image_url` is
// an object. When it does not, the body itself may stand for the summary.
bool summarizing_changes_chat_input(const Json& body);

}  // namespace wexo::server::api
