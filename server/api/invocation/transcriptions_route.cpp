/*
 * Serves the audio upload endpoint from admission to answer. The caller is admitted first, then
 * the multipart form is read into a struct, the model name is resolved to a profile, and a trace
 * with one span is opened before the audio goes to transcribe_audio. That trace is then finished
 * as a success or a failure, and the provider's JSON is returned. Requests refused before the
 * trace opens leave none. The head check runs the same admission on the headers alone, so both
 * entry points apply one set of rules.
 */
#include "server/api/invocation/transcriptions_route.hpp"

#include <chrono>

#include "common/json/member.hpp"
#include "common/text/unicode.hpp"
#include "common/text/utf8_length.hpp"
#include "server/api/invocation/chat_completion_response.hpp"
#include "server/api/invocation/chat_invocation.hpp"
#include "server/api/invocation/invocation_admission.hpp"
#include "server/api/invocation/invocation_trace.hpp"
#include "server/api/invocation/transcription.hpp"
#include "server/api/profiles/runtime_settings.hpp"
#include "server/db/trace_rows.hpp"
#include "server/router/reply.hpp"

namespace wexo::server::api {

namespace {

// A text field (model, language, user) larger than this cannot be read.
constexpr std::size_t kMaxTextFieldBytes = 64 * 1024;
// These two limits shorten rather than refuse: a longer file name or content type is cut to its
// first characters, so a name of 300 characters loses its last 45, any extension included.
constexpr std::size_t kMaxFileNameCharacters = 255;
constexpr std::size_t kMaxContentTypeCharacters = 128;

// The defaults stand when the file part carries no filename or content type. The optionals tell a
// field that was never sent from one sent empty, so a zero-byte file still counts as present.
struct TranscriptionForm {
  std::optional<Bytes> file;
  std::string file_name = "audio.wav";
  std::string content_type = "audio/wav";
  std::optional<std::string> model;
  std::optional<std::string> language;
  std::optional<std::string> user;
};

Result<std::string, ApiError> read_text_field(net::MultipartReader& reader) {
  auto text = reader.read_text(kMaxTextFieldBytes);
  if (!text) return unexpected(ApiError::invalid("multipart field could not be read: " + text.error().message));
  return std::move(text).value();
}

// Consumes the reader part by part until it reports the end, so it can run once per request. The
// first part that cannot be read ends the whole form with an Invalid error.
Result<TranscriptionForm, ApiError> read_form(net::MultipartReader& reader) {
  TranscriptionForm form;
  for (;;) {
    auto next = reader.next_part();
    if (!next) return unexpected(ApiError::invalid("multipart body is invalid: " + next.error().message));
    // An empty optional inside a successful result marks the end of the body, unlike the error
    // case above.
    if (!*next) return form;
    const net::MultipartPartHead& head = **next;
    if (!head.name) continue;
    const std::string& name = *head.name;
    if (name == "file") {
      if (head.filename) form.file_name = std::string(utf8_prefix(*head.filename, kMaxFileNameCharacters));
      if (head.content_type)
        form.content_type = std::string(utf8_prefix(*head.content_type, kMaxContentTypeCharacters));
      // The limit is enforced while reading, so an oversized upload is not held in full. Exceeding
      // it gets a message of its own; other read errors carry the reader's text.
      auto bytes = reader.read_bytes(kMaxTranscriptionAudioBytes);
      if (!bytes) {
        if (bytes.error().code == net::MultipartErrc::too_large) {
          return unexpected(ApiError::invalid("audio file must not exceed 25 MiB"));
        }
        return unexpected(ApiError::invalid("audio file could not be read: " + bytes.error().message));
      }
      form.file = std::move(bytes).value();
    } else if (name == "model") {
      WEXO_TRY(form.model, read_text_field(reader));
    } else if (name == "language") {
      WEXO_TRY(form.language, read_text_field(reader));
    } else if (name == "user") {
      WEXO_TRY(form.user, read_text_field(reader));
    }
  }
}

// {"model","bytes","contentType","language"} of the endpoint trace and the span.
Json transcription_summary(const std::string& model, std::size_t bytes, const std::string& content_type,
                           const std::optional<std::string>& language) {
  Json summary = Json::object();
  summary["bytes"] = json::json_unsigned(bytes);
  summary["contentType"] = content_type;
  // An absent language is written as null, so the summary has the same four keys for every
  // request.
  summary["language"] = language ? Json(*language) : Json(nullptr);
  summary["model"] = model;
  return summary;
}

// {"characters": the UTF-8 bytes of the output's string `text`, else 0}.
Json transcription_output_summary(const Json& output) {
  // Tolerates whatever shape the provider sent: a missing or non-string "text" counts as 0. For
  // {"text":"né"} the result is 3, because "é" takes two bytes.
  const Json* text = json::find_member(output, "text");
  const std::size_t bytes = text != nullptr && text->is_string() ? text->get_ref<const std::string&>().size() : 0;
  Json summary = Json::object();
  summary["characters"] = json::json_unsigned(bytes);
  return summary;
}

}  // namespace

// The order matters: credentials are checked before the App is loaded, and the permission check
// needs the id of the loaded App. The first failing step decides the error.
asio::awaitable<Result<TranscriptionCaller, ApiError>> admit_transcription_caller(const AppState& state,
                                                                                  const net::HttpHeaders& headers,
                                                                                  std::string slug) {
  auto authenticating = authenticate_project_request(state, headers);
  WEXO_CO_TRY(AuthenticatedCaller caller, co_await std::move(authenticating));
  auto loading = load_invocation_app(state, std::move(slug));
  WEXO_CO_TRY(db::ProjectRow project, co_await std::move(loading));
  // The pointer to member selects which permission flag is checked, here the one for
  // transcriptions.
  WEXO_CO_CHECK(check_key_for_app(caller, project.id, &auth::ApiKeyPermissions::transcriptions));
  co_return TranscriptionCaller{std::move(caller), std::move(project)};
}

asio::awaitable<std::optional<net::HttpResponse>> check_transcription_head(router::RequestContext& context) {
  // A body that is no multipart form is the form reader's refusal, before the caller is looked at.
  if (auto form = router::MultipartBody::check_content_type(context.request.headers); !form) {
    co_return router::into_http_response(form.error());
  }
  auto slug = router::Param<"project_slug">::extract(context);
  if (!slug) co_return router::into_http_response(slug.error());
  // The admitted caller is used only for its verdict and then dropped; create_transcription admits
  // again from the same headers.
  auto admitting = admit_transcription_caller(context.state, context.request.headers, std::move(slug->value));
  auto admitted = co_await std::move(admitting);
  if (!admitted) co_return router::into_http_response(admitted.error());
  co_return std::nullopt;
}

asio::awaitable<Result<net::HttpResponse, ApiError>> create_transcription(const AppState& state,
                                                                          router::Param<"project_slug"> slug,
                                                                          const net::HttpHeaders& headers,
                                                                          router::MultipartBody body) {
  auto admitting = admit_transcription_caller(state, headers, slug.value);
  WEXO_CO_TRY(TranscriptionCaller admitted, co_await std::move(admitting));
  const AuthenticatedCaller& caller = admitted.caller;
  const db::ProjectRow& project = admitted.project;

  // Reading the body comes after admission, so a refused caller does not cost a parsed upload.
  WEXO_CO_TRY(TranscriptionForm form, read_form(body.reader));
  std::optional<std::string> model;
  if (form.model) {
    // The trimmed view points into form.model, so it is copied into a string of its own. A model
    // of only spaces leaves `model` empty and is refused below like an absent one.
    const std::string_view trimmed = trim_whitespace(*form.model);
    if (!trimmed.empty()) model = std::string(trimmed);
  }
  if (!model) co_return unexpected(ApiError::model_required());
  if (!form.file) co_return unexpected(ApiError::invalid("file is required"));

  const std::string kind(kTranscriptionKind);
  // The optional `user` field takes part in choosing the profile and is stored below as the
  // trace's selection key.
  auto resolving = resolve_caller_profile(state, caller, project, *model, kind, form.user);
  WEXO_CO_TRY(const db::ResolvedProfileCapabilityRow profile, co_await std::move(resolving));

  // Built while the form still holds its data: the bytes and strings are moved into the audio
  // further down, after which their size and text are gone.
  Json summary = transcription_summary(*model, form.file->size(), form.content_type, form.language);
  // One id names the whole call: it is the trace's request id, the span's id, the invocation id
  // given to the provider and the value returned in the header.
  const Uuid invocation_id = Uuid::new_v4();
  // Takes a copy of the summary, because the span below receives the original by move.
  db::NewEndpointTrace trace{.request_id = invocation_id,
                             .endpoint_id = std::nullopt,
                             .project_id = project.id,
                             .gateway_session_id = std::nullopt,
                             .profile_id = profile.profile_id,
                             .profile_version_id = profile.profile_version_id,
                             .operation = "audio.transcriptions",
                             .provider_key = profile.provider_key,
                             .capability_kind = kind,
                             .selection_key = form.user,
                             .request = summary};
  // The model recorded is the capability's resource id, or the profile's slug when it has none.
  db::NewTraceSpan span{.id = invocation_id,
                        .trace_id = Uuid(),
                        .parent_span_id = std::nullopt,
                        .name = "audio.transcribe",
                        .kind = "provider",
                        .observation_type = "generation",
                        .provider_key = profile.provider_key,
                        .capability_kind = kind,
                        .model = profile.resource_id ? *profile.resource_id : profile.profile_slug,
                        .model_parameters = runtime_settings_from_config(profile.capability_config),
                        .input_summary = std::move(summary),
                        .attributes = Json::object()};
  // Awaited before the provider is called: if the trace cannot be written the request ends here,
  // and no audio is sent without a record.
  auto opening = open_invocation_trace(state.database, trace, std::move(span));
  WEXO_CO_CHECK(co_await std::move(opening));

  // A steady clock is used so that changes to the system time cannot distort the measured
  // duration.
  const InvocationTrace recorded{invocation_id, std::chrono::steady_clock::now()};
  TranscriptionAudio audio{.bytes = std::move(*form.file),
                           .file_name = std::move(form.file_name),
                           .content_type = std::move(form.content_type),
                           .language = std::move(form.language)};
  auto transcribing = transcribe_audio(state, project, slug.value, profile, invocation_id, std::move(audio));
  Result<Json, ApiError> output = co_await std::move(transcribing);
  if (!output) {
    // Whatever failed, a transcription's trace ends "failed".
    auto failing = finish_invocation_failure(state.database, recorded, std::move(output).error(), "failed");
    // The client gets the error that finishing the trace hands back, so the trace is closed before
    // the answer is sent.
    co_return unexpected(co_await std::move(failing));
  }
  const Json output_summary = transcription_output_summary(*output);
  auto finishing =
      finish_invocation_success(state.database, recorded, output_summary, std::nullopt, std::nullopt, output_summary);
  co_await std::move(finishing);
  // The full transcript goes only to the client; the trace was given just its length.
  co_return with_invocation_id_header(invocation_id, *output);
}

}  // namespace wexo::server::api
