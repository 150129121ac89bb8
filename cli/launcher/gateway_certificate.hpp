#pragma once
// Pinning the local Server's certificate in the Agent Gateway's settings.

#include <optional>
#include <string>
#include <string_view>

#include "cli/config/derived_settings.hpp"
#include "common/result.hpp"

namespace wexo::cli {

// `certificate_der_b64`: the base64 DER text of the local Server's own certificate, or none when the
// Server has no certificate information or serves with no certificate of its own. None clears
// server_certificate; a text is decoded (decode_server_certificate_der: "server certificate DER is
// invalid: <reason>", leaving the settings unchanged) and pinned.
Result<void, std::string> set_server_certificate(GatewaySettings& settings,
                                                 const std::optional<std::string_view>& certificate_der_b64);

}  // namespace wexo::cli
