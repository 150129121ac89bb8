#pragma once
// What the Agent Gateway tells the person at the console about where it connects and about its
// stored session: the "Runtime:" line, the session lines, and for a guest project its endpoint and
// the Dashboard link that claims it. The status reports and the gateway's console mode print them.
//
// Lines go to standard output, each ending with a line feed; a Dashboard link that cannot be built
// is reported on standard error instead.

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "gateway/enrollment_settings.hpp"
#include "gateway/session/session_record.hpp"

namespace wexo::cli {

// "Runtime: <Server address>". With DEBUG enabled for the gateway's log target, also logs "Agent
// Gateway transport" with the WebSocket connect URL, and returns that URL's error text when the
// address is refused; without DEBUG the URL is not worked out and the call always succeeds.
Result<void, std::string> print_runtime_line(const gateway::GatewayEnrollmentSettings& settings);

// Opens the store under `scope` and loads the session (their error texts returned); prints
// "Session: not established" when none is stored, else print_gateway_session_status.
Result<void, std::string> print_stored_session_status(const gateway::GatewayEnrollmentSettings& settings,
                                                      std::string_view scope);

// An empty line and "Gateway: ready" (a session to resume) or "Gateway: registering"; a DEBUG event
// with the gateway, machine and resume ids; then, for a guest App, an empty line, "Project", its
// name, endpoint (the Server address joined with its endpoint path, or the bare path when the
// address does not parse) and expiry, and print_dashboard_link.
void print_gateway_session_status(const gateway::GatewaySessionRecord& session, std::string_view server_address);

// An empty line, "Dashboard", "  " and the claim link (pairing_page_url of the Server address, the
// token in the fragment; a terminal hyperlink when standard output is a terminal), and "  Sign in
// before <expiry> to claim this project.". A link that cannot be built: "Dashboard link is
// unavailable: <reason>" on standard error and nothing else.
void print_dashboard_link(std::string_view server_address, const gateway::GuestProjectSummary& guest_app);

}  // namespace wexo::cli
