#pragma once
// The four status cells of an in-app gateway, shared by the gateway object, its worker thread and
// the session's callbacks. Each cell has its own lock, held only to copy a value in or out; no code
// holds two at once. A lock that a throwing writer left poisoned makes `read` fail with the cell's
// text, and the callbacks skip their write.
//
//   auto cells = std::make_shared<EmbeddedGatewayCells>();
//   cells->set_status(WexoEmbeddedGatewayState::connecting);
//   Outcome<WexoEmbeddedGatewayStatus> now = cells->read();

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/poisonable.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/relay/relay_session.hpp"
#include "gateway/relay/status_observer.hpp"
#include "mobile-ffi/boundary/boundary_types.hpp"
#include "mobile-ffi/boundary/embedded_gateway_records.hpp"

namespace wexo::mobile_ffi {

inline constexpr std::string_view kGatewayStatusUnavailable = "embedded gateway status is unavailable";
inline constexpr std::string_view kGuestProjectUnavailable = "embedded gateway guest project is unavailable";
inline constexpr std::string_view kAuthorizationUnavailable = "embedded Gateway authorization is unavailable";
inline constexpr std::string_view kPairingUnavailable = "embedded Gateway pairing is unavailable";

struct EmbeddedGatewayStatusValue {
  WexoEmbeddedGatewayState state = WexoEmbeddedGatewayState::stopped;
  std::optional<std::string> last_error;
};

struct EmbeddedGatewayPairingValue {
  std::string auth_url;
  Uuid request_id;
};

struct EmbeddedGatewayCells {
  Poisonable<EmbeddedGatewayStatusValue, std::mutex> status;
  Poisonable<std::optional<WexoGuestProject>, std::mutex> guest_project;
  Poisonable<std::optional<WexoGatewayAuthorization>, std::mutex> authorization;
  Poisonable<std::optional<EmbeddedGatewayPairingValue>, std::mutex> pairing;

  // Writes state and message together; kGatewayStatusUnavailable when the lock is poisoned.
  Result<void, std::string> set_status(WexoEmbeddedGatewayState state,
                                       std::optional<std::string> message = std::nullopt);
  // kGuestProjectUnavailable when the lock is poisoned.
  Result<void, std::string> clear_guest_project();
  // The four cells one after the other (not one snapshot); the first poisoned cell's text fails it.
  Result<WexoEmbeddedGatewayStatus, WexoRuntimeError> read() const;
};

using EmbeddedGatewayCellsRef = std::shared_ptr<EmbeddedGatewayCells>;

// The guest project the app may see of a guest App (its API key left out).
WexoGuestProject guest_project_of(const gateway::GuestProjectSummary& guest);

// The callbacks the session reports through, each writing its cell (nothing when poisoned).
// Status: a relay status of kind k gives state k + 2 with its message (none when empty); the
// session's other notices are ignored.
gateway::StatusObserverRef status_observer(EmbeddedGatewayCellsRef cells);
std::shared_ptr<const gateway::GuestAppObserver> guest_project_observer(EmbeddedGatewayCellsRef cells);
std::shared_ptr<const gateway::AuthorizationObserver> authorization_observer(EmbeddedGatewayCellsRef cells);
std::shared_ptr<const gateway::PairingObserver> pairing_observer(EmbeddedGatewayCellsRef cells);

}  // namespace wexo::mobile_ffi
