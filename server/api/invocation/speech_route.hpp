#pragma once
// POST /{project_slug}/v1/audio/speech: text to audio through the profile's "speech" capability, an
// App's "elevenlabs" provider connection speaking the text-to-speech protocol with the capability's
// voice. The answer is the provider's audio bytes, not JSON; every accepted request leaves one
// endpoint trace ("audio.speech") with one span ("speech.synthesize"). Speech has no gateway path.

#include <string>
#include <string_view>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "server/api/models/invocation_models.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

inline constexpr std::string_view kDefaultSpeechModelId = "eleven_multilingual_v2";

// {"model_id","text","voice_settings"}: `model_id` is the capability config's `modelId` when that
// member is a string, the connection config's string `modelId` only when the capability config has
// no `modelId` at all, else kDefaultSpeechModelId; `voice_settings` a copy of the capability
// config's `voiceSettings`, else {}.
Json speech_synthesis_input(std::string text, const Json& capability_config, const Json& connection_config);

// The Content-Type the audio is served with: the provider's when its media type is audio/* or
// application/octet-stream (and it holds no control byte), else application/octet-stream.
std::string served_speech_content_type(std::string_view provider_content_type);

// In order: `model` then `input` (trimmed; 1..128 and 1..100000 bytes, no NUL: Invalid "invalid
// model" / "invalid input"), admission with the `speech` permission, the capability's provider type
// ("elevenlabs"), its connection (also "elevenlabs"), its voice id; then the trace, the run under
// the version's requestTimeoutMs (else the Server's request timeout) and the audio with
// `X-Content-Type-Options: nosniff` and the invocation id header.
asio::awaitable<Result<net::HttpResponse, ApiError>> create_speech(const AppState& state,
                                                                   router::Param<"project_slug"> slug,
                                                                   const net::HttpHeaders& headers,
                                                                   router::JsonBody<SpeechRequest> body);

}  // namespace wexo::server::api
