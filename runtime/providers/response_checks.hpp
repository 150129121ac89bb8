#pragma once
// The checks a capability call runs on a provider's JSON answer. Each returns the completion
// metadata of the validate stage, or the text of the first rule the answer breaks.

#include "common/json/value.hpp"
#include "common/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace wexo::runtime {

// {"kind":"chat","choices":n,"toolCalls":m}. The first choice's "message" must be an object from
// the assistant (a missing role passes) with content null, a string or an array, tool_calls an
// array, function_call null or an object, and, without function_call, content or tool_calls present.
Result<Json, std::string> check_chat_response(const Json& response);

// {"kind":"embedding","rows":n,"dimensions":d,"encoding":"float"|"base64"}. Every row of "data"
// holds a non-empty finite numeric "embedding" or a base64 text of little-endian float32 values, all
// rows of one dimension and one encoding ("embedding row <i> ..." otherwise).
Result<Json, std::string> check_embedding_response(const Json& response);

// {"kind":"transcription","characters":n} for a string "text" of n characters.
Result<Json, std::string> check_transcription_response(const Json& response);

// How a base64 float32 text is read. `lenient`: standard and URL-safe alphabets, padding optional
// but canonical. `padded_standard`: the standard alphabet only, a non-zero multiple of four
// characters, padding only at the end of the last group, unused bits not looked at.
enum class Float32Base64 { lenient, padded_standard };

// The number of float32 values in a base64 text, or the reason it is refused: "has invalid base64
// float32 data", "has invalid base64 padding", "has invalid base64 characters", "has non-canonical
// base64 padding" (lenient only), "does not contain whole float32 values", "contains a non-finite
// float32 value".
Result<std::size_t, std::string> decode_base64_float32(std::string_view text,
                                                       Float32Base64 rules = Float32Base64::lenient);

}  // namespace wexo::runtime
