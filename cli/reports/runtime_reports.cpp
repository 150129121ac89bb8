/*
 * Reports what the loaded configuration says about the Server and the Agent Gateway, and hands
 * over to the gateway reports when that gateway is on this machine. Both reports print the
 * configuration lines, then settle the gateway's placement, which decides how far they go: a local
 * gateway needs its settings and session prepared first, while a remote or absent one ends the
 * report early with success.
 */
#include "cli/reports/runtime_reports.hpp"

#include <fmt/format.h>

#include <variant>

#include "cli/agent_gateway/session_preparation.hpp"
#include "cli/config/derived_settings.hpp"
#include "cli/reports/gateway_reports.hpp"
#include "common/text/unicode.hpp"
#include "gateway/relay/console_output.hpp"
#include "gateway/server_address.hpp"

namespace wexo::cli {
namespace {

void print_configuration_lines(const LoadedConfig& loaded, std::string_view title) {
  print_report_line(title);
  print_report_line("Configuration: " + loaded.path.string());
  if (loaded.profile) print_report_line("Profile: " + *loaded.profile);
}

// Where the Console is, without any sign-in token: a Server this machine runs is signed in to with
// the one-time link that `wexo` shows when it starts.
void print_console_line(const RuntimeConfig& config) {
  // The Server entry is read unchecked, so a caller must first make sure it is configured. With
  // the loop below, " host:80// " is shown as "host:80".
  std::string_view address = trim_whitespace(config.server->address);
  while (address.ends_with('/')) address.remove_suffix(1);
  const auto hosted = config.hosts_server();
  // Without an answer, or with a negative one, only the address is shown, since the sign-in link
  // concerns a Server that this machine hosts.
  if (!hosted || !*hosted) {
    print_report_line(fmt::format("Console: {}", address));
    return;
  }
  // With port 0 the system picks a port at each start, so the configured address alone would not
  // lead to the Console. An address that does not parse, or is not a socket address, gets the
  // general line at the end.
  const auto where = gateway::parse_component_address(address);
  const auto* local = where ? std::get_if<SocketAddress>(&*where) : nullptr;
  if (local != nullptr && local->port == 0) {
    print_report_line(fmt::format(
        "Console: {} (port 0: a free port at each start; `wexo` shows it with a one-time sign-in link)", address));
    return;
  }
  print_report_line(fmt::format("Console: {} (sign in with the one-time link `wexo` shows when it starts)", address));
}

// The local gateway's settings and enrollment settings, its App session prepared.
Result<std::pair<GatewaySettings, gateway::GatewayEnrollmentSettings>, std::string> prepare_local_section(
    const LoadedConfig& loaded) {
  WEXO_TRY(GatewaySettings settings, gateway_settings(loaded));
  // Keep this order: the session is prepared on the settings before the enrollment settings are
  // derived from them. The first failing step returns its error and the later ones do not run.
  WEXO_CHECK(prepare_app_session(settings));
  WEXO_TRY(gateway::GatewayEnrollmentSettings enrollment, gateway_enrollment_settings(settings));
  return std::pair{std::move(settings), std::move(enrollment)};
}

}  // namespace

Result<GatewayPlacement, std::string> gateway_placement(const RuntimeConfig& config) {
  if (!config.gateway) return GatewayPlacement::NotConfigured;
  // Validation comes before parsing, so its error is the one returned when both would refuse the
  // address.
  WEXO_CHECK(validate_gateway_address(config.gateway->address));
  WEXO_TRY(const auto where, gateway::parse_component_address(config.gateway->address));
  return std::holds_alternative<SocketAddress>(where) ? GatewayPlacement::Local : GatewayPlacement::Remote;
}

asio::awaitable<Result<void, std::string>> print_runtime_status(const LoadedConfig& loaded) {
  const RuntimeConfig& config = loaded.config;
  print_configuration_lines(loaded, "Wexo runtime");
  auto placement = gateway_placement(config);
  // A bad gateway address ends the report here, before even the Server line.
  if (!placement) co_return unexpected(std::move(placement).error());
  print_report_line(std::string("Server: ") + (config.server ? "configured" : "not configured"));
  if (config.server) print_console_line(config);
  print_report_line(std::string("Agent Gateway: ") + (config.gateway ? "configured" : "not configured"));
  // This covers both remote and unconfigured gateways; only a remote one has an address to show.
  if (*placement != GatewayPlacement::Local) {
    if (config.gateway) print_report_line("Agent Gateway location: remote (" + config.gateway->address + ")");
    co_return Result<void, std::string>();
  }
  auto section = prepare_local_section(loaded);
  if (!section) co_return unexpected(std::move(section).error());
  // The section stays in this frame while the report runs, because the settings are passed by
  // reference and the profile as a view.
  auto printing = print_gateway_status(section->second, section->first.profile);
  co_return co_await std::move(printing);
}

asio::awaitable<Result<void, std::string>> print_runtime_doctor(const LoadedConfig& loaded) {
  const RuntimeConfig& config = loaded.config;
  print_configuration_lines(loaded, "Wexo runtime doctor");
  auto placement = gateway_placement(config);
  if (!placement) co_return unexpected(std::move(placement).error());
  if (*placement == GatewayPlacement::NotConfigured) {
    print_report_line("Agent Gateway: not configured");
    co_return Result<void, std::string>();
  }
  if (*placement == GatewayPlacement::Remote) {
    // The gateway entry is set here, since gateway_placement answers Remote only after finding it.
    print_report_line("Agent Gateway: remote (" + config.gateway->address + ")");
    co_return Result<void, std::string>();
  }
  auto section = prepare_local_section(loaded);
  if (!section) co_return unexpected(std::move(section).error());
  auto printing = print_gateway_doctor(section->second, section->first.profile);
  co_return co_await std::move(printing);
}

}  // namespace wexo::cli
