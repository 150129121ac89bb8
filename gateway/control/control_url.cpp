/*
 * Builds control API addresses and judges what the Server sends back: its Dashboard address,
 * upload statuses and acknowledgements. Control paths go through the general join, so both kinds
 * of address pass the same check.
 */
#include "gateway/control/control_url.hpp"

#include "common/text/unicode.hpp"
#include "gateway/server_address.hpp"

namespace wexo::control {

Result<Url, std::string> join_server_url(std::string_view server_address, std::string_view relative_path,
                                         const HostResolver& resolver) {
  // Runs before parsing so that its more specific error text reaches the caller. Only its verdict
  // is used; the address is parsed again below.
  if (auto checked = gateway::agent_gateway_connect_url(server_address, resolver); !checked) {
    return unexpected(std::move(checked).error());
  }
  auto parsed = Url::parse(trim_whitespace(server_address));
  if (!parsed) return unexpected(std::string("Wexo Server address must be a valid HTTP or HTTPS URL"));
  return parsed->join(relative_path);
}

Result<Url, std::string> agent_gateway_control_url(std::string_view server_address, std::string_view piece,
                                                   const HostResolver& resolver) {
  std::string relative = "v1/agent-gateway/";
  relative += piece;
  return join_server_url(server_address, relative, resolver);
}

Result<std::string, std::string> validate_dashboard_url(std::string_view received) {
  const std::string_view text = trim_whitespace(received);
  auto parsed = Url::parse(text);
  // The parse result must be tested first, since the later operands dereference it.
  const bool valid = parsed && (parsed->scheme() == "https" || parsed->scheme() == "http") && parsed->has_host() &&
                     !parsed->host().empty() && parsed->username().empty() && parsed->password().empty() &&
                     !parsed->has_query() && !parsed->has_fragment();
  if (!valid) return unexpected(std::string("server returned an invalid Dashboard URL"));
  std::string_view accepted = text;
  while (accepted.ends_with('/')) accepted.remove_suffix(1);
  return std::string(accepted);
}

// Both ends of the range count: 500 and 599 are retryable, 499 and 600 are not.
bool is_retryable_status(int status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

UploadFailure upload_failure_from_status(int status, std::string message) {
  return UploadFailure{is_retryable_status(status) ? UploadFailure::Kind::retryable : UploadFailure::Kind::permanent,
                       std::move(message)};
}

Result<void, std::string> ensure_trace_observation_acknowledged(const Uuid& sent_request_id,
                                                                const UploadedRuntimeTraceObservations& reply) {
  if (reply.accepted_request_id != sent_request_id) {
    return unexpected(std::string("server acknowledged a different runtime trace observation request"));
  }
  return {};
}

}  // namespace wexo::control
