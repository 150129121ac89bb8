#pragma once
// Small pieces the Agent Gateway's callers of the Server's HTTP control API share: joining the
// configured Server address and a relative path, the check of the Dashboard address the Server
// reports, the retry class of a refused upload, and the observation upload's acknowledgement check.
// Each reports its failure as one text; none retries or logs.

#include <string>
#include <string_view>

#include "common/platform/local_address.hpp"
#include "common/result.hpp"
#include "common/url/url.hpp"
#include "common/uuid.hpp"
#include "gateway/control/upload_records.hpp"

namespace wexo::control {

// The path pieces of the control API, under "v1/agent-gateway/".
inline constexpr std::string_view RUNTIME_CONFIG_PATH = "runtime-config";
inline constexpr std::string_view RUNTIME_AGENTS_PATH = "runtime-agents";
inline constexpr std::string_view RUNTIME_TRACES_PATH = "runtime-traces";
inline constexpr std::string_view RUNTIME_TRACE_OBSERVATIONS_PATH = "runtime-trace-observations";
inline constexpr std::string_view RUNTIME_COMPARISONS_PATH = "runtime-comparisons";
inline constexpr std::string_view RUNTIME_RELEASE_BOOTSTRAP_PATH = "runtime-releases/bootstrap";
inline constexpr std::string_view RUNTIME_RELEASE_APPLIED_PATH = "runtime-releases/applied";

// The Server address checked by gateway::agent_gateway_connect_url (its error text returned as it
// is: http/https only, no credentials, query or fragment, plain http only to this machine), then
// white space trimmed, the address path's trailing "/" removed, one "/" and `relative_path` without
// its leading "/" appended: ("https://h/gw/", "/v1/status") -> "https://h/gw/v1/status".
Result<Url, std::string> join_server_url(std::string_view server_address, std::string_view relative_path,
                                         const HostResolver& resolver = resolve_host);

// join_server_url(server_address, "v1/agent-gateway/" + piece).
Result<Url, std::string> agent_gateway_control_url(std::string_view server_address, std::string_view piece,
                                                   const HostResolver& resolver = resolve_host);

// The Dashboard address a Server reports: an http or https URL with a host and no user name,
// password, query or fragment; returned trimmed of white space and of every trailing "/".
// Anything else: "server returned an invalid Dashboard URL".
Result<std::string, std::string> validate_dashboard_url(std::string_view received);

// A refused upload: retryable for 408, 429 and 500 to 599, permanent for every other status.
struct UploadFailure {
  enum class Kind { retryable, permanent };
  Kind kind = Kind::permanent;
  std::string message;
  bool retryable() const { return kind == Kind::retryable; }
  bool operator==(const UploadFailure&) const = default;
};
bool is_retryable_status(int status);
UploadFailure upload_failure_from_status(int status, std::string message);

// The Server's acknowledgement must name the observation upload that was sent, else "server
// acknowledged a different runtime trace observation request".
Result<void, std::string> ensure_trace_observation_acknowledged(const Uuid& sent_request_id,
                                                                const UploadedRuntimeTraceObservations& reply);

}  // namespace wexo::control
