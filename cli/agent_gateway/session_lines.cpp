#include "cli/agent_gateway/session_lines.hpp"

#include "cli/agent_gateway/session_preparation.hpp"
#include "common/log/log.hpp"
#include "gateway/relay/console_output.hpp"
#include "gateway/relay/pairing_links.hpp"
#include "gateway/relay_tls.hpp"
#include "gateway/server_address.hpp"
#include "gateway/session/stored_session.hpp"

namespace wexo::cli {
namespace {

void println(std::string_view text) { gateway::console_println(false, text); }

template <class T>
std::string optional_text(const std::optional<T>& value) {
  if (!value) return "none";
  if constexpr (std::is_same_v<T, std::string>) {
    return *value;
  } else {
    return value->to_string();
  }
}

}  // namespace

Result<void, std::string> print_runtime_line(const gateway::GatewayEnrollmentSettings& settings) {
  println("Runtime: " + settings.server_address);
  spdlog::logger& logger = log::gateway();
  if (!logger.should_log(spdlog::level::debug)) return {};
  WEXO_TRY(std::string websocket, gateway::agent_gateway_connect_url(settings.server_address));
  logger.debug("Agent Gateway transport websocket={}", websocket);
  return {};
}

Result<void, std::string> print_stored_session_status(const gateway::GatewayEnrollmentSettings& settings,
                                                      std::string_view scope) {
  WEXO_TRY(gateway::GatewaySessionStore store, open_session_store(settings, scope));
  WEXO_TRY(auto stored,
           gateway::load_stored_gateway_session(*store.runtime_store, store.state_key, std::nullopt, std::nullopt));
  if (!stored) {
    println("Session: not established");
    return {};
  }
  print_gateway_session_status(*stored, settings.server_address);
  return {};
}

void print_gateway_session_status(const gateway::GatewaySessionRecord& session, std::string_view server_address) {
  println(session.resume_session_id ? "\nGateway: ready" : "\nGateway: registering");
  log::gateway().debug("Agent Gateway session gateway_id={} machine_id={} resume_session_id={}",
                       optional_text(session.gateway_id), session.identity.machine_id,
                       optional_text(session.resume_session_id));
  if (!session.guest_app) return;
  const gateway::GuestProjectSummary& guest = *session.guest_app;
  auto endpoint = gateway::server_endpoint_url(server_address, guest.endpoint_path);
  println("\nProject");
  println("  Name:     " + guest.app_slug);
  println("  Endpoint: " + (endpoint ? *endpoint : guest.endpoint_path));
  println("  Expires:  " + guest.expires_at);
  print_dashboard_link(server_address, guest);
}

void print_dashboard_link(std::string_view server_address, const gateway::GuestProjectSummary& guest_app) {
  auto link = gateway::pairing_page_url(server_address, guest_app.claim_token);
  if (!link) {
    gateway::console_eprintln(false, "Dashboard link is unavailable: " + link.error());
    return;
  }
  println("\nDashboard");
  println("  " + gateway::terminal_emphasis(*link));
  println("  Sign in before " + guest_app.expires_at + " to claim this project.");
}

}  // namespace wexo::cli
