#pragma once
// The body of POST /{project_slug}/v1/embeddings. It stays a generic JSON value (members the checks
// do not name travel to the provider unchanged); the checks run on the whole value, before the
// caller is authenticated, and the request summary is what the trace keeps of it.

#include <cstddef>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

// The largest body, measured as compact JSON.
inline constexpr std::size_t kMaxEmbeddingsBodyBytes = 512 * 1024;

// Invalid, first fault wins: not an object; `model` (trimmed) empty, over 128 bytes or holding NUL;
// no `input`; `input` not text, a non-empty text array, a non-empty token array or a non-empty array
// of non-empty token arrays (a token is an integer 0..2^63-1 written without fraction or exponent);
// `encoding_format` other than "float" or "base64"; `dimensions` not a positive integer; the compact
// body over kMaxEmbeddingsBodyBytes.
Result<void, ApiError> validate_embeddings_request(const Json& body);

// {"encodingFormat","inputCount","inputFormat","model","suppliedTokens","textBytes"} of a body that
// passed the checks; never fails.
Json summarize_embeddings_request(const Json& body);

}  // namespace wexo::server::api
