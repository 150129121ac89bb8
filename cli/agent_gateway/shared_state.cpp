#include "cli/agent_gateway/shared_state.hpp"

#include "common/text/unicode.hpp"
#include "gateway/relay/pairing_links.hpp"

namespace wexo::cli {
namespace {

// The scheme (exactly "http" or "https"), "://" and the authority of the trimmed address; none for
// another scheme or an empty authority.
std::optional<std::string_view> address_origin(std::string_view address) {
  const std::string_view text = trim_whitespace(address);
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = text.substr(0, separator);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::size_t authority_start = separator + 3;
  const std::size_t end = text.find_first_of("/?#", authority_start);
  if (end == authority_start || authority_start == text.size()) return std::nullopt;
  return text.substr(0, end);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void replace_view(SessionViewSlot& slot, GatewaySessionView view) {
  // A poisoned slot is left alone.
  (void)slot.write([&](std::optional<GatewaySessionView>& current) { current = std::move(view); });
}

}  // namespace

GatewaySharedState GatewaySharedState::create() {
  OptimizationHandle optimization = CaptureCorpus::create(std::make_shared<gateway::RouteOverrides>());
  return GatewaySharedState{std::make_shared<SessionViewSlot>(), std::make_shared<DeviceTokenSlot>(),
                            std::move(optimization.control_client), std::move(optimization.corpus),
                            std::move(optimization.route_overrides)};
}

void show_pending_pairing(SessionViewSlot& slot, std::string server_address, std::optional<Bytes> server_certificate,
                          const Uuid& app_id, const Uuid& deployment_id) {
  replace_view(slot, GatewaySessionView{std::move(server_address), std::move(server_certificate), std::nullopt,
                                        std::nullopt, app_id, deployment_id, true});
}

void show_guest_app(SessionViewSlot& slot, std::string server_address, std::optional<Bytes> server_certificate,
                    const gateway::GuestProjectSummary& guest_app) {
  replace_view(slot, GatewaySessionView{std::move(server_address), std::move(server_certificate), guest_app.api_key,
                                        guest_app.claim_token, guest_app.id, guest_app.deployment_id, false});
}

void clear_session_view(SessionViewSlot& view_slot, DeviceTokenSlot& token_slot) {
  (void)view_slot.write([](std::optional<GatewaySessionView>& view) { view.reset(); });
  (void)token_slot.write([](std::optional<std::string>& token) { token.reset(); });
}

void mark_guest_app_claimed(SessionViewSlot& slot, const Uuid& app_id, bool claimed) {
  (void)slot.write([&](std::optional<GatewaySessionView>& view) {
    if (view && view->app_id == app_id) view->claimed = claimed;
  });
}

void set_gateway_device_token(DeviceTokenSlot& slot, std::string_view device_token) {
  (void)slot.write([&](std::optional<std::string>& token) { token = std::string(device_token); });
}

Result<std::optional<std::string>, std::string> gateway_session_view(const SessionViewSlot& slot,
                                                                     std::string_view console_address) {
  auto copied = slot.read([](const std::optional<GatewaySessionView>& view) { return view; });
  if (!copied) return unexpected(std::string(kAppStateUnavailable));
  const std::optional<GatewaySessionView>& view = *copied;
  if (!view || !view->claim_token || view->claimed) return std::optional<std::string>();
  const auto server_origin = address_origin(view->server_address);
  const auto console_origin = address_origin(console_address);
  if (server_origin && console_origin && equal_ignoring_ascii_case(*server_origin, *console_origin)) {
    return std::optional<std::string>();
  }
  WEXO_TRY(std::string link, gateway::pairing_page_url(console_address, *view->claim_token));
  return std::optional<std::string>(std::move(link));
}

}  // namespace wexo::cli
