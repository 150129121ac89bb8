#pragma once
// The pairing bundle handed out with a new enrollment token: what a phone or a terminal scans to
// join this Server.
//
//   {"certificateDer": base64 DER or null, "certificateSha256": "sha256:..." or null,
//    "pairingDeepLink": the deep link (with the certificate when the identity has one),
//    "pairingQrSvg": SVG of pairingQrUri, or null when no QR version holds it,
//    "pairingQrUri": the web link for a Server without its own certificate, else the deep link,
//    "pairingTerminalQr": the text QR code of the deep link without its certificate, or null,
//    "pairingUri": the web link (the pairing page with the certificate-free query in its fragment),
//    "serverUrl": the identity's URL}

#include <string_view>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"
#include "server/settings/server_tls_identity.hpp"

namespace wexo::server {

// Internal when a link cannot be built (the token is not of the enrollment form).
Result<Json, ApiError> build_enrollment_pairing(std::string_view page_address, const ServerTlsIdentity& identity,
                                                std::string_view token);

}  // namespace wexo::server
