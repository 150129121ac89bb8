/*
 * Carries out the control API operations as coroutines along a common path: request() adds the
 * bearer header, send() does the exchange, and read_checked_response turns the reply into a value
 * or an error text. Trace records and observations are validated first, so an invalid upload costs
 * no request. The observation upload bypasses send() because its result also says whether a retry
 * makes sense. What a client needs sits in one immutable shared State, while ControlClientSlot is
 * the mutable holder in which the current client is replaced under a mutex.
 */
#include "gateway/control/control_client.hpp"

#include <fmt/format.h>

#include "gateway/control/control_url.hpp"
#include "gateway/telemetry/telemetry_validation.hpp"

namespace wexo::control {
namespace asio = boost::asio;

namespace {

// These labels end up in the texts of check_status and invalid_reply, so changing one changes what
// callers report, for example "server rejected runtime agent roster (HTTP 503)".
constexpr std::string_view kConfigurationLabel = "runtime configuration";
constexpr std::string_view kRosterLabel = "runtime agent roster";
constexpr std::string_view kTraceLabel = "runtime trace upload";
constexpr std::string_view kObservationLabel = "runtime trace observation upload";
constexpr std::string_view kComparisonLabel = "runtime comparison upload";
constexpr std::string_view kBootstrapLabel = "runtime release bootstrap";
constexpr std::string_view kAppliedLabel = "runtime release apply acknowledgement";

// The broken rule itself ("runtime trace status is invalid"), without the runtime's prefix.
std::string rule_text(const runtime::RuntimeError& error) {
  if (const auto* invalid = error.get_if<runtime::RuntimeError::InvalidDefinition>()) return invalid->detail;
  return error.message();
}

}  // namespace

Result<ControlClient, std::string> ControlClient::create(asio::any_io_executor executor,
                                                         std::string_view server_address, std::string device_token,
                                                         std::optional<std::string> pinned_certificate_der,
                                                         ControlClientOptions options) {
  // The control API is used only where the gateway's own connection would be allowed. The address
  // is checked and parsed once (a single-label host is resolved once), then the pieces are joined.
  auto base = join_server_url(server_address, "", options.resolver);
  if (!base) return unexpected(std::move(base).error());
  // The order of this list must match the first seven fields of State, which are filled by
  // position below. All of them are strings, so a swapped pair would still compile and send
  // requests to the wrong endpoint.
  const std::string_view pieces[] = {RUNTIME_CONFIG_PATH,         RUNTIME_AGENTS_PATH,
                                     RUNTIME_TRACES_PATH,         RUNTIME_TRACE_OBSERVATIONS_PATH,
                                     RUNTIME_COMPARISONS_PATH,    RUNTIME_RELEASE_BOOTSTRAP_PATH,
                                     RUNTIME_RELEASE_APPLIED_PATH};
  std::string urls[std::size(pieces)];
  for (std::size_t i = 0; i < std::size(pieces); ++i) {
    urls[i] = base->join("v1/agent-gateway/" + std::string(pieces[i])).serialize();
  }
  // The connect and total limits are both request_timeout. The observation limit is not part of
  // the HTTP client's setup; State keeps it and the upload sets it on its own request.
  ControlTlsOptions tls_options{options.request_timeout, options.request_timeout, options.clock};
  auto http_client = build_runtime_control_tls_client(std::move(executor), pinned_certificate_der, tls_options);
  if (!http_client) return unexpected(std::move(http_client).error());

  // device_token is copied, not moved: the initializers run left to right, and a move into the
  // first field would spoil the "Bearer " text built right after it.
  auto state = std::make_shared<State>(State{std::move(urls[0]), std::move(urls[1]), std::move(urls[2]),
                                             std::move(urls[3]), std::move(urls[4]), std::move(urls[5]),
                                             std::move(urls[6]), device_token, "Bearer " + device_token,
                                             std::move(http_client).value(), options.observation_timeout});
  return ControlClient(std::move(state));
}

Result<void, std::string> ControlClient::check_status(const net::HttpResponse& response, std::string_view label) {
  if (response.status < 200 || response.status > 299) {
    return unexpected(fmt::format("server rejected {} (HTTP {})", label, response.status));
  }
  return {};
}

std::string ControlClient::invalid_reply(std::string_view label, const json::JsonError& error) {
  return fmt::format("server returned invalid {}: {}", label, error.text());
}

net::HttpClientRequest ControlClient::request(std::string method, const std::string& url, std::string body) const {
  // A GET starts from an empty request and its body argument is dropped. For other methods json()
  // gets method without a move, since the string is still needed for the assignment that follows.
  net::HttpClientRequest out =
      method == "GET" ? net::HttpClientRequest{} : net::HttpClientRequest::json(method, url, std::move(body));
  out.method = std::move(method);
  out.url = url;
  out.headers.set("authorization", state_->authorization);
  return out;
}

asio::awaitable<Result<net::HttpResponse, std::string>> ControlClient::send(net::HttpClientRequest request,
                                                                            std::string_view failure_prefix) const {
  // An HTTP error status is still a response, so a 500 leaves here as a success and the caller has
  // to check it. Only a failure to get a response takes the prefix.
  auto response = co_await state_->http_client.send(std::move(request));
  if (!response) co_return unexpected(std::string(failure_prefix) + response.error().message);
  co_return std::move(response).value();
}

// Like the other member coroutines, this one refers to the client object and takes no count of its
// own on the State, so the client must stay alive until the awaitable finishes.
asio::awaitable<Result<GatewayRuntimeConfiguration, std::string>> ControlClient::fetch_runtime_configuration() const {
  auto response =
      co_await send(request("GET", state_->runtime_config_url, {}), "runtime configuration request failed: ");
  if (!response) co_return unexpected(std::move(response).error());
  co_return read_checked_response<GatewayRuntimeConfiguration>(*response, kConfigurationLabel);
}

asio::awaitable<Result<GatewayRuntimeAgents, std::string>> ControlClient::fetch_runtime_agents() const {
  auto response =
      co_await send(request("GET", state_->runtime_agents_url, {}), "runtime agent roster request failed: ");
  if (!response) co_return unexpected(std::move(response).error());
  co_return read_checked_response<GatewayRuntimeAgents>(*response, kRosterLabel);
}

asio::awaitable<Result<UploadedRuntimeTraces, std::string>> ControlClient::upload_runtime_traces(
    Uuid deployment_id, std::vector<runtime::RuntimeTraceRecord> traces) const {
  if (traces.empty() || traces.size() > MAX_TRACE_UPLOAD_BATCH) {
    co_return unexpected(std::string("runtime trace batches must contain between 1 and 100 records"));
  }
  // One invalid record stops the whole batch, including the valid ones before it. The loop has to
  // run before traces is moved into the body.
  for (const auto& trace : traces) {
    if (auto valid = trace.validate(); !valid) co_return unexpected(rule_text(valid.error()));
  }
  UploadRuntimeTraces body{deployment_id, std::move(traces)};
  auto outgoing = request("POST", state_->runtime_traces_url, json::encode_record(body));
  auto response = co_await send(std::move(outgoing), "runtime trace upload failed: ");
  if (!response) co_return unexpected(std::move(response).error());
  co_return read_checked_response<UploadedRuntimeTraces>(*response, kTraceLabel);
}

asio::awaitable<Result<runtime::BootstrapRuntimeReleaseResponse, std::string>> ControlClient::bootstrap_runtime_release(
    Uuid deployment_id, runtime::RuntimeManifest manifest) const {
  BootstrapGatewayRuntimeRelease body{deployment_id, std::move(manifest)};
  auto outgoing = request("POST", state_->runtime_release_bootstrap_url, json::encode_record(body));
  auto response = co_await send(std::move(outgoing), "runtime release bootstrap failed: ");
  if (!response) co_return unexpected(std::move(response).error());
  co_return read_checked_response<runtime::BootstrapRuntimeReleaseResponse>(*response, kBootstrapLabel);
}

asio::awaitable<Result<void, std::string>> ControlClient::report_runtime_release_applied(
    Uuid deployment_id, std::uint64_t release_version, std::string content_hash) const {
  ReportRuntimeReleaseApplied body{deployment_id, release_version, std::move(content_hash)};
  auto outgoing = request("POST", state_->runtime_release_applied_url, json::encode_record(body));
  auto response = co_await send(std::move(outgoing), "runtime release apply acknowledgement failed: ");
  if (!response) co_return unexpected(std::move(response).error());
  // Tested before read_checked_response, which would turn the 404 into a rejection text.
  if (response->status == 404) co_return Result<void, std::string>{};
  auto reply = read_checked_response<Json>(*response, kAppliedLabel);
  if (!reply) co_return unexpected(std::move(reply).error());
  co_return Result<void, std::string>{};
}

// comparison_json is sent as it stands and not parsed, so the caller must pass the same id that
// the text carries.
asio::awaitable<Result<void, std::string>> ControlClient::upload_runtime_comparison(std::string comparison_json,
                                                                                    Uuid comparison_id) const {
  auto outgoing = request("POST", state_->runtime_comparisons_url, std::move(comparison_json));
  auto response = co_await send(std::move(outgoing), "runtime comparison upload failed: ");
  if (!response) co_return unexpected(std::move(response).error());
  auto reply = read_checked_response<UploadedRuntimeComparison>(*response, kComparisonLabel);
  if (!reply) co_return unexpected(std::move(reply).error());
  // The server has already answered with a 2xx status here, so this error does not mean that the
  // upload was refused.
  if (reply->comparison_id != comparison_id) {
    co_return unexpected(std::string("server returned a different runtime comparison id"));
  }
  co_return Result<void, std::string>{};
}

asio::awaitable<ObservationUploadResult> ControlClient::upload_runtime_trace_observations(
    const UploadRuntimeTraceObservations& upload) const {
  // A record that fails here would fail again unchanged, hence permanent rather than transient.
  if (auto valid = telemetry::validate_trace_telemetry_upload(upload.events, upload.dropped_events,
                                                              upload.root_input_summary, upload.root_output_summary);
      !valid) {
    co_return ObservationUploadResult::permanent(std::move(valid).error());
  }
  auto outgoing =
      request("POST", state_->runtime_trace_observations_url, write_upload_runtime_trace_observations(upload));
  outgoing.total_timeout = state_->observation_timeout;
  // The HTTP client is called directly because send() would reduce a transport failure to plain
  // text, leaving nothing to mark it as transient.
  auto response = co_await state_->http_client.send(std::move(outgoing));
  if (!response) {
    co_return ObservationUploadResult::transient("runtime trace observation upload failed: " +
                                                 response.error().message);
  }
  if (auto status = check_status(*response, kObservationLabel); !status) {
    auto failure = upload_failure_from_status(response->status, std::move(status).error());
    // retryable() is read before either branch moves the message out. A 503 becomes transient and
    // a 400 permanent, both with the text from check_status.
    co_return failure.retryable() ? ObservationUploadResult::transient(std::move(failure.message))
                                  : ObservationUploadResult::permanent(std::move(failure.message));
  }
  // From here on the server has answered 2xx, so an unreadable reply or one that does not
  // acknowledge request_id is permanent: a caller that repeats only transient results will not
  // send the same observations again.
  auto reply = json::decode_record<UploadedRuntimeTraceObservations>(response->body);
  if (!reply) co_return ObservationUploadResult::permanent(invalid_reply(kObservationLabel, reply.error()));
  if (auto acknowledged = ensure_trace_observation_acknowledged(upload.request_id, *reply); !acknowledged) {
    co_return ObservationUploadResult::permanent(std::move(acknowledged).error());
  }
  co_return ObservationUploadResult::accepted();
}

Result<void, std::string> ControlClientSlot::set(asio::any_io_executor executor, std::string_view server_address,
                                                 std::string gateway_id, std::string device_token,
                                                 ControlClientOptions options) {
  // The client is built before the mutex is taken, so work such as resolving a host name does not
  // block get(). When two calls overlap, the one that locks last wins, whichever began first.
  // gateway_id is stored as given, without a check.
  auto client = ControlClient::create(std::move(executor), server_address, std::move(device_token), std::nullopt,
                                      std::move(options));
  if (!client) return unexpected(std::move(client).error());
  Entry entry{std::move(gateway_id), std::move(client).value()};
  std::lock_guard lock(mutex_);
  entry_ = std::move(entry);
  return {};
}

void ControlClientSlot::clear() {
  // Copies handed out earlier keep their State alive through the shared pointer, so requests made
  // with them go on using the old token.
  std::lock_guard lock(mutex_);
  entry_.reset();
}

std::optional<ControlClientSlot::Entry> ControlClientSlot::get() const {
  // The returned copy is complete before the lock is released, so its id and client belong
  // together. It is a snapshot that a later set() or clear() does not change.
  std::lock_guard lock(mutex_);
  return entry_;
}

}  // namespace wexo::control
