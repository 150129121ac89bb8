#pragma once
// ControlClient: the Agent Gateway's client of the Server's HTTP control API under
// "<server>/v1/agent-gateway/". It holds the seven endpoint URLs (joined once, at construction),
// the gateway's Device Token (sent as "Authorization: Bearer <token>") and one HTTPS client, pinned
// to the Server's certificate when one is given. Building it sends nothing. Copies share all of it,
// the HTTP client and its connection pool included (a copy is one counted reference: every relayed
// invocation takes one); the value is immutable and may be used by many tasks at once.
//
//   WEXO_TRY(auto client, ControlClient::create(executor, address, token, pinned_der));
//   auto configuration = co_await client.fetch_runtime_configuration();   // or the failure text
//
// Every request has a deadline (connect and total: 30 s; the observation upload: 2 s). Failures are
// one text: the operation's transport prefix + the HTTP client's description, "server rejected
// <label> (HTTP <status>)" (the body of a refused reply is never decoded), or "server returned
// invalid <label>: <decode error>". Nothing is retried here.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/json/codec.hpp"
#include "common/json/error.hpp"
#include "common/net/http_client.hpp"
#include "common/platform/local_address.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/control/control_tls.hpp"
#include "gateway/control/runtime_config_records.hpp"
#include "gateway/control/upload_records.hpp"
#include "runtime/manifest/model.hpp"
#include "runtime/manifest/release.hpp"
#include "runtime/trace_record.hpp"

namespace wexo::control {

struct ControlClientOptions {
  std::chrono::milliseconds request_timeout = CONTROL_REQUEST_TIMEOUT;  // connect and total, per request
  std::chrono::milliseconds observation_timeout = TRACE_OBSERVATION_UPLOAD_TIMEOUT;
  HostResolver resolver = resolve_host;  // decides whether a plain-http single-label host is this machine
  async::Clock* clock = nullptr;         // times the deadlines; the system clock when null
};

// The result of one trace observation upload.
struct ObservationUploadResult {
  enum class Kind { transient, permanent, accepted };
  Kind kind = Kind::accepted;
  std::string message;  // empty when accepted

  static ObservationUploadResult transient(std::string text) { return {Kind::transient, std::move(text)}; }
  static ObservationUploadResult permanent(std::string text) { return {Kind::permanent, std::move(text)}; }
  static ObservationUploadResult accepted() { return {Kind::accepted, {}}; }
  bool operator==(const ObservationUploadResult&) const = default;
};

class ControlClient {
 public:
  // The Server address must pass gateway::agent_gateway_connect_url (its text is returned);
  // then the seven URLs are joined and the HTTPS client is built (build_runtime_control_tls_client's
  // texts). `pinned_certificate_der`: none for the system roots, else one DER certificate.
  static Result<ControlClient, std::string> create(boost::asio::any_io_executor executor,
                                                   std::string_view server_address, std::string device_token,
                                                   std::optional<std::string> pinned_certificate_der,
                                                   ControlClientOptions options = {});

  const std::string& runtime_config_url() const { return state_->runtime_config_url; }
  const std::string& runtime_agents_url() const { return state_->runtime_agents_url; }
  const std::string& runtime_traces_url() const { return state_->runtime_traces_url; }
  const std::string& runtime_trace_observations_url() const { return state_->runtime_trace_observations_url; }
  const std::string& runtime_comparisons_url() const { return state_->runtime_comparisons_url; }
  const std::string& runtime_release_bootstrap_url() const { return state_->runtime_release_bootstrap_url; }
  const std::string& runtime_release_applied_url() const { return state_->runtime_release_applied_url; }
  const std::string& device_token() const { return state_->device_token; }
  const net::HttpClient& http_client() const { return state_->http_client; }

  // GET runtime-config ("runtime configuration").
  boost::asio::awaitable<Result<GatewayRuntimeConfiguration, std::string>> fetch_runtime_configuration() const;
  // GET runtime-agents ("runtime agent roster").
  boost::asio::awaitable<Result<GatewayRuntimeAgents, std::string>> fetch_runtime_agents() const;
  // POST runtime-traces ("runtime trace upload"). Nothing is sent unless the batch holds 1 to 100
  // records ("runtime trace batches must contain between 1 and 100 records") that each pass
  // RuntimeTraceRecord::validate (its text returned).
  boost::asio::awaitable<Result<UploadedRuntimeTraces, std::string>> upload_runtime_traces(
      Uuid deployment_id, std::vector<runtime::RuntimeTraceRecord> traces) const;
  // POST runtime-releases/bootstrap ("runtime release bootstrap"); the release is not validated here.
  boost::asio::awaitable<Result<runtime::BootstrapRuntimeReleaseResponse, std::string>> bootstrap_runtime_release(
      Uuid deployment_id, runtime::RuntimeManifest manifest) const;
  // POST runtime-releases/applied ("runtime release apply acknowledgement"). A 404 counts as done;
  // any 2xx reply must be JSON (its value is dropped).
  boost::asio::awaitable<Result<void, std::string>> report_runtime_release_applied(Uuid deployment_id,
                                                                                   std::uint64_t release_version,
                                                                                   std::string content_hash) const;
  // POST runtime-comparisons ("runtime comparison upload") with the comparison record already
  // checked and encoded by the caller; the reply's comparisonId must equal `comparison_id`, else
  // "server returned a different runtime comparison id".
  boost::asio::awaitable<Result<void, std::string>> upload_runtime_comparison(std::string comparison_json,
                                                                              Uuid comparison_id) const;
  // POST runtime-trace-observations, 2 s for the whole exchange. Invalid upload (checked before
  // sending): permanent with the validation text. Transport failure: transient, "runtime trace
  // observation upload failed: ...". Refused: "server rejected runtime trace observation upload
  // (HTTP n)", transient for 408, 429, 5xx, else permanent. Unreadable or foreign reply: permanent.
  // The record is read, not copied: it must outlive the upload (the caller keeps it for a retry).
  boost::asio::awaitable<ObservationUploadResult> upload_runtime_trace_observations(
      const UploadRuntimeTraceObservations& upload) const;

  // A reply checked and decoded: a status outside 200-299 is "server rejected <label> (HTTP n)"
  // (the body is not looked at); a body that is not the record T is "server returned invalid
  // <label>: " + the decoder's text.
  template <class T>
  static Result<T, std::string> read_checked_response(const net::HttpResponse& response, std::string_view label) {
    if (auto status = check_status(response, label); !status) return unexpected(std::move(status).error());
    auto decoded = json::decode_record<T>(response.body);
    if (!decoded) return unexpected(invalid_reply(label, decoded.error()));
    return std::move(decoded).value();
  }
  static Result<void, std::string> check_status(const net::HttpResponse& response, std::string_view label);
  static std::string invalid_reply(std::string_view label, const json::JsonError& error);

 private:
  struct State {
    std::string runtime_config_url;
    std::string runtime_agents_url;
    std::string runtime_traces_url;
    std::string runtime_trace_observations_url;
    std::string runtime_comparisons_url;
    std::string runtime_release_bootstrap_url;
    std::string runtime_release_applied_url;
    std::string device_token;
    std::string authorization;  // "Bearer <device token>"
    net::HttpClient http_client;
    std::chrono::milliseconds observation_timeout = TRACE_OBSERVATION_UPLOAD_TIMEOUT;
  };

  explicit ControlClient(std::shared_ptr<const State> state) : state_(std::move(state)) {}

  net::HttpClientRequest request(std::string method, const std::string& url, std::string body) const;
  // Sends; a transport failure becomes `failure_prefix` + the client's description.
  boost::asio::awaitable<Result<net::HttpResponse, std::string>> send(net::HttpClientRequest request,
                                                                      std::string_view failure_prefix) const;

  std::shared_ptr<const State> state_;
};

// The launcher's shared client of the current Dashboard authorization: (gateway id, client) or
// empty. The mutex is held only to replace, empty or copy the content.
class ControlClientSlot {
 public:
  using Entry = std::pair<std::string, ControlClient>;  // gateway id, client

  // Builds a client for `server_address` with `device_token` and no pinned certificate (whatever
  // the relay connection uses), then replaces the content. On failure the old content stays and
  // the construction's text is returned.
  Result<void, std::string> set(boost::asio::any_io_executor executor, std::string_view server_address,
                                std::string gateway_id, std::string device_token, ControlClientOptions options = {});
  void clear();
  std::optional<Entry> get() const;  // a copy; it shares the HTTP client

 private:
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
};

}  // namespace wexo::control
