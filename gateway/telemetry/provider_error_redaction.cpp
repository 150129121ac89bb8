/*
 * Replaces a provider error whole when it names a credential, and otherwise shortens it for its
 * destination.
 */
#include "gateway/telemetry/provider_error_redaction.hpp"

#include "common/text/credential_markers.hpp"
#include "common/text/utf8_length.hpp"
#include "gateway/relay/display_text.hpp"

namespace wexo::telemetry {
namespace {

constexpr std::size_t kMonitorErrorChars = 240;

}  // namespace

bool names_provider_credential(std::string_view text) { return kGatewayProviderErrorMarkers.found_in(text); }

std::string redact_gateway_provider_error(std::string_view text) {
  if (names_provider_credential(text)) return std::string(REDACTED_PROVIDER_ERROR);
  return gateway::sanitize_display_text(text);
}

std::string redact_provider_error(std::string_view text) {
  // The full text is checked before cutting, so a marker beyond the first 240 characters still
  // causes the whole error to be replaced.
  if (names_provider_credential(text)) return std::string(REDACTED_PROVIDER_ERROR);
  return std::string(utf8_prefix(text, kMonitorErrorChars));
}

}  // namespace wexo::telemetry
