#pragma once
// The state the Agent Gateway task shares with the terminal UI for one launcher run: what the UI
// may know of the gateway's session (to offer the link that claims a guest project), the Device
// Token of the gateway's current authorization (for device enrollment), the Dashboard control
// client of that authorization, and the capture corpus with the route overrides that the
// optimization panel works on.
//
//   GatewaySharedState shared = GatewaySharedState::create();
//   show_guest_app(*shared.session_view, server_address, certificate, guest_app);   // gateway task
//   auto link = gateway_session_view(*shared.session_view, console_address);         // terminal UI
//
// The two slots are Poisonable: once an exception escaped while a slot was held, the setters leave
// it alone and gateway_session_view fails. Every operation holds a lock only to copy or replace.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/monitor/capture_corpus.hpp"
#include "common/bytes.hpp"
#include "common/poisonable.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/control/control_client.hpp"
#include "gateway/session/session_record.hpp"

namespace wexo::cli {

// What the terminal UI may know of the gateway's session.
struct GatewaySessionView {
  std::string server_address;
  std::optional<Bytes> server_certificate;  // the pinned Server certificate (DER)
  std::optional<std::string> api_key;       // the guest project's API key
  std::optional<std::string> claim_token;   // the token that claims the guest project
  Uuid app_id;
  Uuid deployment_id;
  bool claimed = false;  // no claim link needed: already claimed, or not a guest project

  bool operator==(const GatewaySessionView&) const = default;
};

using SessionViewSlot = Poisonable<std::optional<GatewaySessionView>, std::mutex>;
using DeviceTokenSlot = Poisonable<std::optional<std::string>, std::mutex>;

inline constexpr std::string_view kAppStateUnavailable = "App state is unavailable";

struct GatewaySharedState {
  std::shared_ptr<SessionViewSlot> session_view;
  std::shared_ptr<DeviceTokenSlot> device_token;
  std::shared_ptr<control::ControlClientSlot> control_client;
  std::shared_ptr<CaptureCorpus> capture_corpus;
  std::shared_ptr<gateway::RouteOverrides> route_overrides;

  // Every slot new and empty; an empty corpus and no route overrides.
  static GatewaySharedState create();

  // The corpus, the route overrides and the control client slot, as the optimization panel takes them.
  OptimizationHandle optimization() const {
    return OptimizationHandle{capture_corpus, route_overrides, control_client};
  }
};

// The view of a pairing target: no key or claim token, claimed.
void show_pending_pairing(SessionViewSlot& slot, std::string server_address, std::optional<Bytes> server_certificate,
                          const Uuid& app_id, const Uuid& deployment_id);

// The view of a guest project: its API key and claim token, not claimed.
void show_guest_app(SessionViewSlot& slot, std::string server_address, std::optional<Bytes> server_certificate,
                    const gateway::GuestProjectSummary& guest_app);

// Empties the view, then (not holding both at once) the Device Token.
void clear_session_view(SessionViewSlot& view_slot, DeviceTokenSlot& token_slot);

// Sets `claimed` when the view is about `app_id`; any other view is left as it is.
void mark_guest_app_claimed(SessionViewSlot& slot, const Uuid& app_id, bool claimed);

void set_gateway_device_token(DeviceTokenSlot& slot, std::string_view device_token);

// The link that claims the viewed guest project on the Console at `console_address`: none without
// a view, without a claim token or once claimed, and none when the Console has the view's Server
// origin (the Server's own page shows it); else pairing_page_url of the Console address (its error
// text when that fails). A poisoned slot: kAppStateUnavailable.
Result<std::optional<std::string>, std::string> gateway_session_view(const SessionViewSlot& slot,
                                                                     std::string_view console_address);

}  // namespace wexo::cli
