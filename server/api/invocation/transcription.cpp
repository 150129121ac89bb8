/*
 * Turns one uploaded recording into JSON by handing it to one of three backends, picked by the
 * profile's provider type. The gateway and HTTP paths each build a provider and then share one
 * dispatch step that accepts only JSON output. The local path skips that dispatch: it runs Whisper
 * on a blocking worker and wraps the resulting text as an object with a "text" member. Checks on
 * the capability's settings come before the transcription itself, and a failing step ends the path
 * with its own ApiError. The audio is passed along by move, so names and content types are read
 * before the bytes are given away.
 */
#include "server/api/invocation/transcription.hpp"

#include <exception>
#include <filesystem>
#include <system_error>
#include <variant>

#include "common/async/blocking.hpp"
#include "common/platform/home.hpp"
#include "runtime/providers/http_model_provider.hpp"
#include "runtime/providers/local_models.hpp"
#include "server/api/invocation/capability_targets.hpp"
#include "server/api/invocation/invocation_admission.hpp"
#include "server/api/invocation/runtime_dispatch.hpp"
#include "server/api/providers/provider_resolution.hpp"

namespace wexo::server::api {

namespace {

const std::string kKind(kTranscriptionKind);

// The dispatch shared by the relayed and the HTTP provider: JSON output only.
asio::awaitable<Result<Json, ApiError>> run_transcription(std::string project_slug,
                                                          const db::ResolvedProfileCapabilityRow& profile,
                                                          std::chrono::milliseconds timeout, SharedProvider provider,
                                                          Uuid invocation_id, Bytes audio) {
  // The endpoint name is the profile's slug and the agent name its display name, while agent_id
  // carries the profile's id. The audio travels as binary input, and the caller's invocation id is
  // reused so that the dispatch belongs to the trace already opened under it.
  DispatchRequest dispatch{.runtime_project = std::move(project_slug),
                           .agent_name = profile.profile_name,
                           .endpoint_name = profile.profile_slug,
                           .capability = kKind,
                           .timeout = timeout,
                           .provider = std::move(provider),
                           .input = runtime::InvocationData::Binary{std::move(audio)},
                           .agent_id = profile.profile_id,
                           .invocation_id = invocation_id};
  auto dispatching = dispatch_invocation(std::move(dispatch));
  WEXO_CO_TRY(DispatchOutput output, co_await std::move(dispatching));
  // Output of another kind than JSON yields a null pointer here and is answered as an internal
  // error, since the callers promise their own caller a JSON value.
  auto* json = output.data.get_if<runtime::InvocationData::Json>();
  if (json == nullptr) co_return unexpected(ApiError::internal());
  co_return std::move(json->value);
}

// Relays the audio to the agent on the capability's gateway. Two versions of the profile are in
// play: the provider is built from a copy that describes this upload, while the dispatch gets the
// profile as it was resolved.
asio::awaitable<Result<Json, ApiError>> transcribe_on_gateway(const AppState& state, const db::ProjectRow& project,
                                                              std::string project_slug,
                                                              const db::ResolvedProfileCapabilityRow& profile,
                                                              Uuid invocation_id, TranscriptionAudio audio) {
  if (!capability_gateway_id(profile)) {
    co_return unexpected(ApiError::invalid("Gateway transcription capability is missing gatewayId"));
  }
  // The relayed configuration carries the upload's description next to the capability's own.
  db::ResolvedProfileCapabilityRow described = profile;
  // Only an object can take these keys; a configuration of another shape goes on unchanged,
  // without the upload's description. Keys of the same name already in the configuration are
  // overwritten, in the copy only.
  if (described.capability_config.is_object()) {
    described.capability_config["fileName"] = audio.file_name;
    described.capability_config["contentType"] = audio.content_type;
    if (audio.language) described.capability_config["language"] = *audio.language;
  }
  // One timeout serves both the provider and the dispatch, so the two limits cannot drift apart.
  const auto timeout = request_timeout_from_settings(profile.runtime, state.config->request_timeout);
  auto building = gateway_capability_provider(timeout, state, described, project.id, invocation_id, kKind,
                                              "Gateway transcription capability is missing resourceId");
  WEXO_CO_TRY(SharedProvider provider, co_await std::move(building));
  auto running = run_transcription(std::move(project_slug), profile, timeout, std::move(provider), invocation_id,
                                   std::move(audio.bytes));
  co_return co_await std::move(running);
}

asio::awaitable<Result<Json, ApiError>> transcribe_over_http(const AppState& state, std::string project_slug,
                                                             const db::ResolvedProfileCapabilityRow& profile,
                                                             Uuid invocation_id, TranscriptionAudio audio) {
  // The slug is still needed for the dispatch at the end, so it is passed here without a move and
  // given away only there.
  auto resolving = resolve_provider_connection(state.database, state.config->provider_secret_key, project_slug,
                                               profile.provider_key);
  WEXO_CO_TRY(ResolvedProviderConnection connection, co_await std::move(resolving));
  // Comes after the connection lookup, so when both are wrong the connection's error is the one
  // reported.
  if (!profile.resource_id)
    co_return unexpected(ApiError::invalid("transcription capability is missing a provider model"));
  runtime::HttpTranscriptionCapability capability{*profile.resource_id, audio.file_name, audio.content_type};
  // Creation and adding the capability are chained, so a failure of either lands in the single
  // check below and is translated there. The connection's URL and token are moved out and must not
  // be read afterwards.
  auto built = runtime::HttpModelProvider::create(std::string(kHttpProviderName), std::move(connection.base_url),
                                                  std::move(connection.token))
                   .and_then([&](runtime::HttpModelProvider provider) {
                     return std::move(provider).with_capability(kKind, std::move(capability));
                   });
  if (!built) co_return unexpected(api_error_from_provider_error(built.error()));
  // The address policy from the Server's configuration is applied before the provider is shared,
  // so no request leaves without it.
  SharedProvider provider = std::make_shared<runtime::HttpModelProvider>(
      std::move(built).value().with_address_policy(provider_address_policy(*state.config)));
  const auto timeout = request_timeout_from_settings(profile.runtime, state.config->request_timeout);
  auto running = run_transcription(std::move(project_slug), profile, timeout, std::move(provider), invocation_id,
                                   std::move(audio.bytes));
  co_return co_await std::move(running);
}

// What the blocking part of local Whisper ends with.
struct WhisperMissing {};
// Distinct empty types let the coroutine tell the endings apart after the blocking call: a missing
// model becomes Invalid, an exception becomes Internal, and an error text from Whisper itself
// becomes a provider error.
struct WhisperCrashed {};
using WhisperOutcome = std::variant<Result<std::string, std::string>, WhisperMissing, WhisperCrashed>;

asio::awaitable<Result<Json, ApiError>> transcribe_locally(const db::ResolvedProfileCapabilityRow& profile,
                                                           TranscriptionAudio audio) {
  if (!is_wav_upload(audio.file_name, audio.content_type)) {
    co_return unexpected(ApiError::invalid("Local Whisper currently accepts WAV audio"));
  }
  if (!profile.resource_id) co_return unexpected(ApiError::invalid("transcription capability is missing a model file"));
  auto home = wexo_home_dir();
  if (!home) co_return unexpected(ApiError::invalid(std::move(home).error()));
  auto model_path = runtime::local_model_path(*home, *profile.resource_id);
  if (!model_path) co_return unexpected(ApiError::invalid(std::move(model_path).error()));
  const std::filesystem::path model_file = std::move(model_path).value();
  // The lambda captures by reference. That holds because this coroutine stays suspended until the
  // work is done, which keeps the model path and the audio alive in its frame; starting the work
  // without awaiting it would break this.
  WhisperOutcome outcome = co_await async::run_blocking([&]() -> WhisperOutcome {
    try {
      std::error_code ec;
      // The error_code overload reports failure instead of throwing, so a path that cannot be
      // examined also counts as missing.
      if (!std::filesystem::exists(model_file, ec)) return WhisperMissing{};
      return runtime::transcribe_with_local_whisper(model_file, audio.bytes, audio.language);
    } catch (const std::exception&) {
      // The exception's text is dropped here, and the client sees only an internal error.
      return WhisperCrashed{};
    }
  });
  if (std::holds_alternative<WhisperMissing>(outcome)) {
    co_return unexpected(
        ApiError::invalid("Whisper model " + *profile.resource_id + " is not installed in ~/.wexo/models"));
  }
  if (std::holds_alternative<WhisperCrashed>(outcome)) co_return unexpected(ApiError::internal());
  // Both other alternatives have returned by now, so index 0 is the one held and std::get does not
  // throw.
  auto& transcript = std::get<0>(outcome);
  if (!transcript) co_return unexpected(ApiError::provider(std::move(transcript).error()));
  Json output = Json::object();
  output["text"] = std::move(transcript).value();
  co_return output;
}

}  // namespace

bool is_wav_upload(std::string_view file_name, std::string_view content_type) {
  if (content_type == "audio/wav") return true;
  constexpr std::string_view kSuffix = ".wav";
  // Must come before the subtraction below, which is unsigned and would wrap for a short name:
  // "a.c" has 3 characters against the suffix's 4 and is refused here.
  if (file_name.size() < kSuffix.size()) return false;
  const std::string_view tail = file_name.substr(file_name.size() - kSuffix.size());
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    const char c = tail[i];
    // Lowers ASCII letters by arithmetic, independent of the locale: 'W' is 87 - 65 + 97 = 119,
    // which is 'w', so "TALK.WAV" passes.
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kSuffix[i]) return false;
  }
  return true;
}

asio::awaitable<Result<Json, ApiError>> transcribe_audio(const AppState& state, const db::ProjectRow& project,
                                                         std::string project_slug,
                                                         const db::ResolvedProfileCapabilityRow& profile,
                                                         Uuid invocation_id, TranscriptionAudio audio) {
  if (profile.provider_type == kWexoRuntime) {
    auto transcribing =
        transcribe_on_gateway(state, project, std::move(project_slug), profile, invocation_id, std::move(audio));
    co_return co_await std::move(transcribing);
  }
  if (profile.provider_type == kLocalWhisper) {
    auto transcribing = transcribe_locally(profile, std::move(audio));
    co_return co_await std::move(transcribing);
  }
  if (profile.provider_type == kOpenAiCompatible) {
    auto transcribing = transcribe_over_http(state, std::move(project_slug), profile, invocation_id, std::move(audio));
    co_return co_await std::move(transcribing);
  }
  // Reached only when none of the three types matched; the comparisons are exact, so a different
  // letter case ends here too.
  co_return unexpected(ApiError::invalid("provider type " + profile.provider_type + " does not support transcription"));
}

}  // namespace wexo::server::api
