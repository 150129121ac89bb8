/*
 * Answers an embeddings request by running the embedding capability of the profile its model
 * names. The body is checked and the caller admitted before anything is recorded; then the trace
 * inserts start, and the provider is built while they run. The provider is called only after the
 * inserts have succeeded. From then on a failed run or an unusable answer is finished on the trace
 * as a failure, and a good one as a success that stores a summary instead of the vectors. One
 * invocation id ties together the trace, the span, the dispatch and the response header.
 */
#include "server/api/invocation/embeddings_route.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "common/json/member.hpp"
#include "runtime/providers/http_model_provider.hpp"
#include "server/api/invocation/capability_targets.hpp"
#include "server/api/invocation/chat_completion_response.hpp"
#include "server/api/invocation/chat_invocation.hpp"
#include "server/api/invocation/embeddings_request.hpp"
#include "server/api/invocation/invocation_admission.hpp"
#include "server/api/invocation/invocation_trace.hpp"
#include "server/api/invocation/runtime_dispatch.hpp"
#include "server/api/profiles/runtime_settings.hpp"
#include "server/db/trace_rows.hpp"

namespace wexo::server::api {

namespace {

// The one spelling of the kind, shared by admission, provider selection, dispatch and both trace
// rows, which have to agree on it.
const std::string kEmbeddingKind = "embedding";

// Both answer encodings pass: an array of numbers, or a string as base64 output has it. The
// contents are not looked at.
bool is_embedding_entry(const Json& entry) {
  const Json* embedding = json::find_member(entry, "embedding");
  return embedding != nullptr && (embedding->is_string() || embedding->is_array());
}

// The provider of the capability's target; the caller has opened the trace.
asio::awaitable<Result<SharedProvider, ApiError>> embedding_provider(std::chrono::milliseconds timeout,
                                                                     const AppState& state,
                                                                     const AdmittedInvocation& admitted,
                                                                     const Uuid& invocation_id) {
  const db::ResolvedProfileCapabilityRow& profile = admitted.profile;
  if (profile.provider_type == kOpenAiCompatible) {
    // `rules` stays in this coroutine's frame until the provider has been built, so the awaited
    // call may refer to it.
    const HttpTargetRules rules{.kind = kEmbeddingKind,
                                .connection_type = kOpenAiCompatible,
                                .mismatch = "embedding capability does not match its configured provider",
                                .missing_resource = "embedding capability is missing a provider model",
                                .capability = [](const db::ResolvedProfileCapabilityRow& p) {
                                  // The answer is checked and shaped by normalize_embeddings_response.
                                  return runtime::HttpProviderCapability(
                                      runtime::HttpEmbeddingCapability{.model = *p.resource_id, .check_rows = false});
                                }};
    auto building = http_capability_provider(state, admitted.project.slug, admitted.project.id, profile, rules);
    co_return co_await std::move(building);
  }
  if (profile.provider_type == kWexoRuntime) {
    // The gateway path also takes the timeout and the invocation id, which the HTTP path above
    // does not need.
    auto building = gateway_capability_provider(timeout, state, profile, admitted.project.id, invocation_id,
                                                kEmbeddingKind, "embedding capability is missing resourceId");
    co_return co_await std::move(building);
  }
  // Reached once the trace opening has been started, so this refusal is recorded on the trace like
  // a failed run.
  co_return unexpected(ApiError::invalid("provider type " + profile.provider_type + " does not support embedding"));
}

// Target, run and shaping: every failure here is recorded on the open trace.
asio::awaitable<Result<DispatchOutput, ApiError>> run_embedding(std::chrono::milliseconds timeout,
                                                                const AppState& state,
                                                                const AdmittedInvocation& admitted,
                                                                const Uuid& invocation_id, Json body,
                                                                const TraceOpening& opening) {
  // Built before waiting for the trace, so the inserts and the building overlap. A failure here
  // returns without having waited, which is why create_embeddings waits again on its failure path.
  auto building = embedding_provider(timeout, state, admitted, invocation_id);
  WEXO_CO_TRY(SharedProvider provider, co_await std::move(building));
  auto waiting = opening.wait();
  // Nothing may reach the provider before this succeeds; otherwise a call could run without a
  // trace.
  WEXO_CO_CHECK(co_await std::move(waiting));
  const db::ResolvedProfileCapabilityRow& profile = admitted.profile;
  // The profile stands in for an agent endpoint: its name, slug and id fill the agent and endpoint
  // fields. The body goes on whole, with the members the checks do not name.
  DispatchRequest dispatch{.runtime_project = admitted.project.slug,
                           .agent_name = profile.profile_name,
                           .endpoint_name = profile.profile_slug,
                           .capability = kEmbeddingKind,
                           .timeout = timeout,
                           .provider = std::move(provider),
                           .input = runtime::InvocationData::Json{std::move(body)},
                           .agent_id = profile.profile_id,
                           .invocation_id = invocation_id};
  auto dispatching = dispatch_invocation(std::move(dispatch));
  co_return co_await std::move(dispatching);
}

}  // namespace

// Checks the answer's outline and then overwrites `object` and `model`. Other members, such as
// `usage`, stay as the provider sent them.
Result<Json, ApiError> normalize_embeddings_response(const std::string& model, Json output) {
  if (!output.is_object()) return unexpected(ApiError::provider("embedding response must be an object"));
  Json* data = json::find_member(output, "data");
  if (data == nullptr || !data->is_array()) return unexpected(ApiError::provider("embedding response is missing data"));
  // The empty case is tested separately because all_of is true for an empty array.
  if (data->empty() || !std::all_of(data->begin(), data->end(), is_embedding_entry)) {
    return unexpected(ApiError::provider("embedding response data is invalid"));
  }
  output["object"] = "list";
  // create_embeddings passes the profile's slug, so the caller sees that and not the provider's
  // own model name.
  output["model"] = model;
  return output;
}

// Two entries whose first vector has 1536 numbers give dimensions 1536 and inputCount 2. With
// base64 strings the length is not worked out, so dimensions stays null.
Json summarize_embeddings_response(const Json& response, const Json& metadata) {
  const Json* data = json::find_member(response, "data");
  Json dimensions(nullptr);
  std::uint64_t count = 0;
  if (data != nullptr && data->is_array()) {
    count = data->size();
    if (!data->empty()) {
      // Only the first entry is measured; the others are not compared with it.
      const Json* first = json::find_member(data->front(), "embedding");
      if (first != nullptr && first->is_array()) dimensions = json::json_unsigned(first->size());
    }
  }
  const Json* model = json::find_member(response, "model");
  const Json* usage = json::find_member(response, "usage");
  Json summary = Json::object();
  summary["dimensions"] = std::move(dimensions);
  // Counts the entries of the answer, unlike the request summary's inputCount, which counts what
  // was sent.
  summary["inputCount"] = json::json_unsigned(count);
  summary["model"] = model != nullptr && model->is_string() ? *model : Json(nullptr);
  summary["provider"] = metadata;
  summary["usage"] = usage != nullptr ? *usage : Json(nullptr);
  return summary;
}

asio::awaitable<Result<net::HttpResponse, ApiError>> create_embeddings(const AppState& state,
                                                                       router::Param<"project_slug"> slug,
                                                                       const net::HttpHeaders& headers,
                                                                       router::JsonBody<Json> request) {
  Json& body = request.value;
  // Runs before admission, so a malformed body is refused even when the caller's key is not valid.
  WEXO_CO_CHECK(validate_embeddings_request(body));
  std::optional<std::string> model = json::trimmed_string_member(body, "model");
  // The dereference in the admission call below relies on this check.
  if (!model) co_return unexpected(ApiError::model_required());
  std::optional<std::string> selection_key = json::trimmed_string_member(body, "user");
  // The member pointer names the permission the key must have. `selection_key` is handed over
  // without a move because the trace stores it too.
  auto admitting = admit_invocation(state, headers, std::move(slug.value), &auth::ApiKeyPermissions::embeddings,
                                    std::move(*model), kEmbeddingKind, selection_key);
  WEXO_CO_TRY(const AdmittedInvocation admitted, co_await std::move(admitting));
  const db::ResolvedProfileCapabilityRow& profile = admitted.profile;

  // Created only after admission: a refused caller leaves no trace and gets no invocation id.
  const Uuid invocation_id = Uuid::new_v4();
  std::optional<Uuid> session_id;
  // A capability without a gateway skips the lookup, and its trace is stored with no session.
  if (const auto gateway_id = capability_gateway_id(profile)) {
    auto looking = state.relay.session_for_gateway(*gateway_id);
    session_id = co_await std::move(looking);
  }
  // Taken while `body` is still whole, since the body is moved into the run further down. The
  // trace gets a copy and the span takes the original.
  Json summary = summarize_embeddings_request(body);
  db::NewEndpointTrace trace{.request_id = invocation_id,
                             .endpoint_id = std::nullopt,
                             .project_id = admitted.project.id,
                             .gateway_session_id = session_id,
                             .profile_id = profile.profile_id,
                             .profile_version_id = profile.profile_version_id,
                             .operation = "embeddings",
                             .provider_key = profile.provider_key,
                             .capability_kind = kEmbeddingKind,
                             .selection_key = std::move(selection_key),
                             .request = summary};
  // The span reuses the invocation id as its own id. Its trace id is left nil because the opening
  // inserts the trace first and puts the span under the new id. The model falls back to the
  // profile's slug when the capability names no resource.
  db::NewTraceSpan span{.id = invocation_id,
                        .trace_id = Uuid(),
                        .parent_span_id = std::nullopt,
                        .name = "embedding.create",
                        .kind = "provider",
                        .observation_type = "generation",
                        .provider_key = profile.provider_key,
                        .capability_kind = kEmbeddingKind,
                        .model = profile.resource_id.value_or(profile.profile_slug),
                        .model_parameters = runtime_settings_from_config(profile.capability_config),
                        .input_summary = std::move(summary),
                        .attributes = profile_span_attributes(profile)};
  // The trace is written while the provider is built, and waited for before it runs.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const TraceOpening opening = TraceOpening::start(executor, state.database, std::move(trace), std::move(span));

  // The profile version's runtime settings come first, with the Server's request timeout as the
  // fallback.
  const auto timeout = request_timeout_from_settings(profile.runtime, state.config->request_timeout);
  // The clock is read before the provider is built and the inserts are waited for, so both fall
  // after the recorded start.
  const InvocationTrace recorded{invocation_id, std::chrono::steady_clock::now()};
  // The run holds references to `admitted`, `invocation_id` and `opening`, which live in this
  // frame until it has been awaited. `body` must not be read after this line.
  auto running = run_embedding(timeout, state, admitted, invocation_id, std::move(body), opening);
  auto outcome = co_await std::move(running);
  // Stays Internal unless a branch below replaces it, which covers output that is not JSON.
  Result<Json, ApiError> shaped = unexpected(ApiError::internal());
  Json metadata = Json::object();
  // The run may have failed while building the provider, with the inserts still under way. Waiting
  // here makes sure the rows exist before they are finished as failed; if the run had already
  // waited, the same outcome comes back at once.
  if (!outcome) {
    // A trace that could not be written is the answer, as when nothing else had run.
    auto waiting = opening.wait();
    WEXO_CO_CHECK(co_await std::move(waiting));
    // The trace is open at this point, so the run's own error goes to the shared failure path
    // below.
    shaped = unexpected(std::move(outcome).error());
  } else if (auto* json = outcome->data.get_if<runtime::InvocationData::Json>()) {
    // Binary output is no embeddings answer: it stays Internal.
    shaped = normalize_embeddings_response(profile.profile_slug, std::move(json->value));
    // Only a JSON answer brings its metadata along, and only the success path uses it, as the
    // summary's `provider` member.
    metadata = std::move(outcome->metadata);
  }
  // Failed runs, unusable answers and binary output all meet here, so the trace is finished once
  // for each of them.
  if (!shaped) {
    auto failing = finish_invocation_failure(state.database, recorded, std::move(shaped).error());
    co_return unexpected(co_await std::move(failing));
  }
  std::optional<Json> usage;
  // Copied before the answer is sent; a provider that reports no usage leaves it unset.
  if (const Json* member = json::find_member(*shaped, "usage")) usage = *member;
  // The trace keeps the summary, not the vectors.
  const Json output_summary = summarize_embeddings_response(*shaped, metadata);
  // The summary serves both as the recorded response and as the output summary. No completion
  // start is passed for embeddings.
  auto finishing = finish_invocation_success(state.database, recorded, output_summary, std::nullopt, std::move(usage),
                                             output_summary);
  co_await std::move(finishing);
  // The caller gets the full answer with its vectors, unlike the trace.
  co_return with_invocation_id_header(invocation_id, *shaped);
}

}  // namespace wexo::server::api
