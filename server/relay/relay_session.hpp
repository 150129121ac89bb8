#pragma once
// RelaySession: the registry entry of one live gateway connection, and the revocation signal its
// session loop watches.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/async/cancellation_token.hpp"
#include "common/uuid.hpp"
#include "server/relay/gateway_outbound.hpp"

namespace wexo::server {

// Set once when the gateway's credential stops being valid: the loop then writes the notice to its
// socket itself (a full queue cannot drop it) and ends the session.
class SessionRevocation {
 public:
  // The first code wins; later calls change nothing.
  void revoke(std::string code);
  std::optional<std::string> code() const;
  // Completes once revoked.
  asio::awaitable<void> revoked() const { return token_.cancelled(); }
  bool is_revoked() const { return token_.is_cancelled(); }

 private:
  async::CancellationToken token_;
  mutable std::mutex mutex_;
  std::optional<std::string> code_;
};

struct RelaySession {
  Uuid connection_id;  // this socket connection; tells it apart from a newer one of the gateway
  Uuid session_id;     // the session row's id, sent in the welcome
  GatewayOutbound outbound;
  bool accepts_application_feedback = false;  // "trace.application-feedback.v1"
  bool reports_invocation_activity = false;   // "agent.invocation-activity.v1"
  std::shared_ptr<SessionRevocation> revocation = std::make_shared<SessionRevocation>();
};

}  // namespace wexo::server
