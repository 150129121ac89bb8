#include "mobile-ffi/boundary/embedded_gateway_cells.hpp"

namespace wexo::mobile_ffi {

Result<void, std::string> EmbeddedGatewayCells::set_status(WexoEmbeddedGatewayState state,
                                                           std::optional<std::string> message) {
  auto written = status.write([&](EmbeddedGatewayStatusValue& value) {
    value.state = state;
    value.last_error = std::move(message);
  });
  if (!written) return unexpected(std::string(kGatewayStatusUnavailable));
  return {};
}

Result<void, std::string> EmbeddedGatewayCells::clear_guest_project() {
  auto cleared = guest_project.write([](std::optional<WexoGuestProject>& value) { value.reset(); });
  if (!cleared) return unexpected(std::string(kGuestProjectUnavailable));
  return {};
}

Result<WexoEmbeddedGatewayStatus, WexoRuntimeError> EmbeddedGatewayCells::read() const {
  const auto unavailable = [](std::string_view text) {
    return unexpected(WexoRuntimeError::runtime(std::string(text)));
  };
  WexoEmbeddedGatewayStatus out;
  auto current = status.read([](const EmbeddedGatewayStatusValue& value) { return value; });
  if (!current) return unavailable(kGatewayStatusUnavailable);
  out.state = current->state;
  out.last_error = std::move(current->last_error);
  auto guest = guest_project.read([](const std::optional<WexoGuestProject>& value) { return value; });
  if (!guest) return unavailable(kGuestProjectUnavailable);
  out.guest_project = std::move(*guest);
  auto authorized = authorization.read([](const std::optional<WexoGatewayAuthorization>& value) { return value; });
  if (!authorized) return unavailable(kAuthorizationUnavailable);
  out.authorization = std::move(*authorized);
  auto pending = pairing.read([](const std::optional<EmbeddedGatewayPairingValue>& value) { return value; });
  if (!pending) return unavailable(kPairingUnavailable);
  if (*pending) out.pairing = WexoGatewayPairing{(*pending)->request_id.to_string(), (*pending)->auth_url};
  return out;
}

WexoGuestProject guest_project_of(const gateway::GuestProjectSummary& guest) {
  return WexoGuestProject{guest.app_slug, guest.endpoint_path, guest.claim_token, guest.expires_at};
}

gateway::StatusObserverRef status_observer(EmbeddedGatewayCellsRef cells) {
  return std::make_shared<const gateway::GatewayStatusObserver>([cells](const gateway::GatewayStatusEvent& event) {
    const auto* report = std::get_if<gateway::RelayStatusEvent>(&event);
    if (report == nullptr) return;
    const auto state = static_cast<WexoEmbeddedGatewayState>(static_cast<std::uint8_t>(report->state) + 2);
    std::optional<std::string> message;
    if (!report->message.empty()) message = report->message;
    (void)cells->set_status(state, std::move(message));
  });
}

std::shared_ptr<const gateway::GuestAppObserver> guest_project_observer(EmbeddedGatewayCellsRef cells) {
  return std::make_shared<const gateway::GuestAppObserver>([cells](const gateway::GuestProjectSummary& guest) {
    (void)cells->guest_project.write([&](std::optional<WexoGuestProject>& value) { value = guest_project_of(guest); });
  });
}

std::shared_ptr<const gateway::AuthorizationObserver> authorization_observer(EmbeddedGatewayCellsRef cells) {
  return std::make_shared<const gateway::AuthorizationObserver>([cells](const gateway::GatewayAuthorization& granted) {
    (void)cells->authorization.write([&](std::optional<WexoGatewayAuthorization>& value) {
      value = WexoGatewayAuthorization{granted.gateway_id, granted.device_token, granted.generation,
                                       granted.expires_at.value_or("")};
    });
  });
}

std::shared_ptr<const gateway::PairingObserver> pairing_observer(EmbeddedGatewayCellsRef cells) {
  return std::make_shared<const gateway::PairingObserver>(
      [cells](const std::optional<gateway::PairingSummary>& pairing) {
        (void)cells->pairing.write([&](std::optional<EmbeddedGatewayPairingValue>& value) {
          if (pairing) {
            value = EmbeddedGatewayPairingValue{pairing->auth_url, pairing->request_id};
          } else {
            value.reset();
          }
        });
      });
}

}  // namespace wexo::mobile_ffi
