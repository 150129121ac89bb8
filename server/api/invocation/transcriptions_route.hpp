#pragma once
// POST /{project_slug}/v1/audio/transcriptions: one uploaded audio file (multipart/form-data) turned
// into text by the profile's "transcription" capability (transcription.hpp). The answer is the
// provider's JSON as it came back, with the invocation id header; every request that passes the form
// and profile checks leaves one endpoint trace ("audio.transcriptions") with one span
// ("audio.transcribe"), finished "completed" or "failed".
//
// Form fields, matched exactly; other and nameless parts are skipped unread; the last of a repeated
// name wins: `file` (at most 25 MiB), `model` (trimmed; blank is missing), `language`, `user`.

#include <optional>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/net/http_headers.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "server/api/project_request_auth.hpp"
#include "server/db/project_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// The caller may use this App's transcriptions: the project key's App and its `transcriptions`
// permission (the operator passes). Made before the form is read.
struct TranscriptionCaller {
  AuthenticatedCaller caller;
  db::ProjectRow project;
};
asio::awaitable<Result<TranscriptionCaller, ApiError>> admit_transcription_caller(const AppState& state,
                                                                                  const net::HttpHeaders& headers,
                                                                                  std::string slug);

// The same, made from the request's head before its body is read (the router's head check): the
// refusal, or none to go on.
asio::awaitable<std::optional<net::HttpResponse>> check_transcription_head(router::RequestContext& context);

asio::awaitable<Result<net::HttpResponse, ApiError>> create_transcription(const AppState& state,
                                                                          router::Param<"project_slug"> slug,
                                                                          const net::HttpHeaders& headers,
                                                                          router::MultipartBody body);

}  // namespace wexo::server::api
