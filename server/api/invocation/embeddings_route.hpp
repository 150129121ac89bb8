#pragma once
// POST /{project_slug}/v1/embeddings: an OpenAI-style embeddings request becomes one invocation of
// the profile's "embedding" capability, either an App's "openai-compatible" provider connection or
// an agent on a "wexo-runtime" gateway. It leaves one endpoint trace ("embeddings") with one root
// span ("embedding.create") and answers the provider's vectors unchanged as an OpenAI "list" under
// the profile's slug, with the `x-wexo-invocation-id` header. Vectors are never computed, re-encoded
// or truncated here: `encoding_format` and `dimensions` travel to the provider inside the body.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// The provider's answer under `model`: Provider "embedding response must be an object", "...is
// missing data" (no `data` array), "...data is invalid" (empty, or an entry that is not an object
// with a string or array `embedding`); otherwise the answer with `object` "list" and `model` set.
Result<Json, ApiError> normalize_embeddings_response(const std::string& model, Json output);

// {"dimensions" (the first vector's length when it is an array, else null),"inputCount","model",
//  "provider" (the output metadata),"usage" (or null)}
Json summarize_embeddings_response(const Json& response, const Json& metadata);

// The body checks come first (before the caller is known); then admission with the `embeddings`
// permission, the trace and span "pending", the target, the run under the version's
// requestTimeoutMs (else the Server's request timeout), the answer's checks, and the completion.
asio::awaitable<Result<net::HttpResponse, ApiError>> create_embeddings(const AppState& state,
                                                                       router::Param<"project_slug"> slug,
                                                                       const net::HttpHeaders& headers,
                                                                       router::JsonBody<Json> body);

}  // namespace wexo::server::api
