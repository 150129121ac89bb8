/*
 * Turns a text-to-speech request into one traced provider call and answers with raw audio bytes.
 * create_speech bounds the text, gets admission, resolves the provider connection, opens a trace,
 * and then dispatches to a provider that speech_provider builds for this call. Requests refused
 * before the trace is opened return directly, while later failures go through
 * finish_invocation_failure so the open trace is closed. One invocation id ties together the
 * trace, its span, the dispatch and the response header. The two public helpers hold the parts
 * without I/O: the provider's JSON input and the choice of the served content type.
 */
#include "server/api/invocation/speech_route.hpp"

#include <chrono>
#include <optional>

#include "common/bytes.hpp"
#include "common/json/member.hpp"
#include "common/text/unicode.hpp"
#include "common/text/utf8_length.hpp"
#include "runtime/providers/http_model_provider.hpp"
#include "server/api/invocation/capability_targets.hpp"
#include "server/api/invocation/chat_completion_response.hpp"
#include "server/api/invocation/chat_invocation.hpp"
#include "server/api/invocation/invocation_admission.hpp"
#include "server/api/invocation/invocation_reads.hpp"
#include "server/api/invocation/invocation_trace.hpp"
#include "server/api/invocation/runtime_dispatch.hpp"
#include "server/api/models/view_values.hpp"
#include "server/api/profiles/runtime_settings.hpp"
#include "server/api/providers/provider_resolution.hpp"
#include "server/db/trace_rows.hpp"

namespace wexo::server::api {

namespace {

constexpr std::string_view kElevenLabs = "elevenlabs";
constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::size_t kMaxInputBytes = 100'000;
// The same string names the capability at admission, in the provider, in the dispatch and in the
// trace. The provider registers its one capability under it, so the dispatch has to ask for
// exactly this name.
const std::string kSpeechKind = "speech";

// The trimmed text when it is 1..`limit` bytes without NUL.
std::optional<std::string> bounded_text(std::string_view text, std::size_t limit) {
  // The limit counts bytes after trimming: with a limit of 128, a 128-byte name with spaces around
  // it passes and is returned without them.
  const std::string_view trimmed = trim_whitespace(text);
  if (trimmed.empty() || trimmed.size() > limit || trimmed.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(trimmed);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // Folding covers `text` alone, and just A to Z, so `prefix` has to be lower case already:
  // "Audio/MPEG" matches "audio/", while a prefix "Audio/" would match no text.
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

// The provider with the one "speech" capability; failures are mapped to the API's errors.
Result<SharedProvider, ApiError> speech_provider(const AppState& state, ResolvedProviderConnection connection,
                                                 const std::string& voice_id) {
  // `connection` is taken by value so its URL and token can be moved out while the caller's
  // shared, const connection stays intact.
  auto built = runtime::HttpModelProvider::create(std::string(kHttpProviderName), std::move(connection.base_url),
                                                  std::move(connection.token))
                   .and_then([&](runtime::HttpModelProvider provider) {
                     return std::move(provider).with_capability(kSpeechKind, runtime::HttpSpeechCapability{voice_id});
                   });
  // An error from creating the provider or from adding the capability arrives here, because
  // and_then skips its step after a failed create.
  if (!built) return unexpected(api_error_from_provider_error(built.error()));
  // The address policy from the Server's config is put on before the provider is shared, so the
  // dispatch gets it with the policy in place.
  auto provider = std::move(built).value().with_address_policy(provider_address_policy(*state.config));
  return std::make_shared<runtime::HttpModelProvider>(std::move(provider));
}

net::HttpResponse audio_response(const Uuid& invocation_id, std::string content_type, std::string audio) {
  net::HttpResponse response;
  response.status = 200;
  response.body = std::move(audio);
  response.headers.set("Content-Type", std::move(content_type));
  // Tells browsers to keep to the given Content-Type instead of guessing one from the bytes, which
  // come from the provider unchanged.
  response.headers.set("X-Content-Type-Options", "nosniff");
  response.headers.set(std::string(kInvocationIdHeader), invocation_id.to_string());
  return response;
}

}  // namespace

Json speech_synthesis_input(std::string text, const Json& capability_config, const Json& connection_config) {
  // Presence picks the source and the type is checked afterwards: a capability `modelId` of 7 ends
  // the search and gives the default model, even when the connection config has a string one.
  const Json* model_id = json::find_member(capability_config, "modelId");
  if (model_id == nullptr) model_id = json::find_member(connection_config, "modelId");
  const Json* voice_settings = json::find_member(capability_config, "voiceSettings");
  Json input = Json::object();
  input["model_id"] =
      model_id != nullptr && model_id->is_string() ? *model_id : Json(std::string(kDefaultSpeechModelId));
  input["text"] = std::move(text);
  input["voice_settings"] = voice_settings != nullptr ? *voice_settings : Json::object();
  return input;
}

std::string served_speech_content_type(std::string_view provider_content_type) {
  // The whole value is checked, parameters included, because the whole value is returned below and
  // a CR or LF must not get into a response header. Tab is the one control byte let through.
  for (const char c : provider_content_type) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return std::string(kOctetStream);
  }
  // "Audio/MPEG; rate=44100" has the media type "Audio/MPEG", passes as audio and is returned with
  // its parameter and case unchanged. Without a ';' the whole text is the media type.
  const std::string_view media = trim_whitespace(provider_content_type.substr(0, provider_content_type.find(';')));
  // The size test refuses a bare "audio/", which is exactly 6 bytes long and names no subtype.
  const bool audio = starts_with_ignoring_case(media, "audio/") && media.size() > 6;
  const bool octets = media.size() == kOctetStream.size() && starts_with_ignoring_case(media, kOctetStream);
  if (!audio && !octets) return std::string(kOctetStream);
  return std::string(provider_content_type);
}

asio::awaitable<Result<net::HttpResponse, ApiError>> create_speech(const AppState& state,
                                                                   router::Param<"project_slug"> slug,
                                                                   const net::HttpHeaders& headers,
                                                                   router::JsonBody<SpeechRequest> body) {
  // `body` is a by-value parameter and so lives in the coroutine frame, which keeps this reference
  // valid across the awaits below.
  SpeechRequest& request = body.value;
  std::optional<std::string> model = bounded_text(request.model, kMaxModelBytes);
  if (!model) co_return unexpected(ApiError::invalid("invalid model"));
  std::optional<std::string> input = bounded_text(request.input, kMaxInputBytes);
  if (!input) co_return unexpected(ApiError::invalid("invalid input"));
  // The caller's `user` as sent: the rollout's selection key and the trace's.
  std::optional<std::string> selection_key = request.user;
  auto admitting = admit_invocation(state, headers, std::move(slug.value), &auth::ApiKeyPermissions::speech, *model,
                                    kSpeechKind, selection_key);
  WEXO_CO_TRY(const AdmittedInvocation admitted, co_await std::move(admitting));
  const db::ResolvedProfileCapabilityRow& profile = admitted.profile;
  // Checked from the profile row first, so a profile of another provider type is refused without
  // reading a connection. The connection's own type is compared below because it comes from a
  // separate read.
  if (profile.provider_type != kElevenLabs) {
    co_return unexpected(ApiError::invalid("provider type " + profile.provider_type + " does not support speech"));
  }
  auto resolving =
      read_invocation_provider_connection(state, admitted.project.slug, admitted.project.id, profile.provider_key);
  WEXO_CO_TRY(const SharedProviderConnection shared_connection, co_await std::move(resolving));
  const ResolvedProviderConnection& connection = *shared_connection;
  if (connection.provider_type != kElevenLabs) {
    co_return unexpected(ApiError::invalid("speech capability does not match its configured provider"));
  }
  if (!profile.resource_id) co_return unexpected(ApiError::invalid("speech capability is missing a voice ID"));
  const std::string voice_id = *profile.resource_id;

  // The summary carries a count and options rather than the text itself. The characters must be
  // counted before `*input` is moved into the synthesis input.
  Json summary = Json::object();
  summary["characters"] = json::json_unsigned(utf8_length(*input));
  summary["model"] = *model;
  summary["responseFormat"] = optional_json(request.response_format);
  summary["voice"] = optional_json(request.voice);
  Json synthesis = speech_synthesis_input(std::move(*input), profile.capability_config, connection.config);
  const Uuid invocation_id = Uuid::new_v4();
  // The trace copies `summary` and the span below moves it, so the trace has to be built first.
  // `selection_key` can be moved here because admission is done with it.
  db::NewEndpointTrace trace{.request_id = invocation_id,
                             .endpoint_id = std::nullopt,
                             .project_id = admitted.project.id,
                             .gateway_session_id = std::nullopt,
                             .profile_id = profile.profile_id,
                             .profile_version_id = profile.profile_version_id,
                             .operation = "audio.speech",
                             .provider_key = profile.provider_key,
                             .capability_kind = kSpeechKind,
                             .selection_key = std::move(selection_key),
                             .request = summary};
  Json attributes = Json::object();
  attributes["voiceId"] = voice_id;
  db::NewTraceSpan span{.id = invocation_id,
                        .trace_id = Uuid(),
                        .parent_span_id = std::nullopt,
                        .name = "speech.synthesize",
                        .kind = "provider",
                        .observation_type = "generation",
                        .provider_key = profile.provider_key,
                        .capability_kind = kSpeechKind,
                        .model = voice_id,
                        .model_parameters = runtime_settings_from_config(profile.capability_config),
                        .input_summary = std::move(summary),
                        .attributes = std::move(attributes)};
  // Opened before the provider is called: if this fails, the request ends here and no audio is
  // generated.
  auto opening = open_invocation_trace(state.database, trace, std::move(span));
  WEXO_CO_CHECK(co_await std::move(opening));

  // The start time is read after the trace is opened, so the time spent opening it is not
  // included.
  const InvocationTrace recorded{invocation_id, std::chrono::steady_clock::now()};
  const auto timeout = request_timeout_from_settings(profile.runtime, state.config->request_timeout);
  // A placeholder that both branches overwrite. A failure to build the provider is stored rather
  // than returned, because the trace is open by now and has to be finished as failed.
  Result<DispatchOutput, ApiError> outcome = unexpected(ApiError::internal());
  if (auto provider = speech_provider(state, connection, voice_id); !provider) {
    outcome = unexpected(std::move(provider).error());
  } else {
    DispatchRequest dispatch{.runtime_project = admitted.project.slug,
                             .agent_name = profile.profile_name,
                             .endpoint_name = profile.profile_slug,
                             .capability = kSpeechKind,
                             .timeout = timeout,
                             .provider = std::move(provider).value(),
                             .input = runtime::InvocationData::Json{std::move(synthesis)},
                             .agent_id = profile.profile_id,
                             .invocation_id = invocation_id};
    auto dispatching = dispatch_invocation(std::move(dispatch));
    outcome = co_await std::move(dispatching);
  }
  // Points into `outcome`, which therefore has to stay unmoved until the bytes are copied into the
  // response at the end. It is null for a failed run and for non-binary output alike.
  const runtime::InvocationData::Binary* audio =
      outcome ? outcome->data.get_if<runtime::InvocationData::Binary>() : nullptr;
  if (audio == nullptr) {
    // JSON output is no audio: it fails as Internal.
    ApiError failure = outcome ? ApiError::internal() : std::move(outcome).error();
    auto failing = finish_invocation_failure(state.database, recorded, std::move(failure));
    co_return unexpected(co_await std::move(failing));
  }
  const Json* provided = json::find_member(outcome->metadata, "contentType");
  std::string content_type = served_speech_content_type(
      provided != nullptr && provided->is_string() ? provided->get_ref<const std::string&>() : kOctetStream);
  Json output_summary = Json::object();
  output_summary["bytes"] = json::json_unsigned(audio->bytes.size());
  output_summary["contentType"] = content_type;
  const Json recorded_summary = std::move(output_summary);
  auto finishing = finish_invocation_success(state.database, recorded, recorded_summary, std::nullopt, std::nullopt,
                                             recorded_summary);
  // Awaited before answering, so the trace's completion has been tried by the time the audio is
  // returned.
  co_await std::move(finishing);
  co_return audio_response(invocation_id, std::move(content_type), to_string(audio->bytes));
}

}  // namespace wexo::server::api
