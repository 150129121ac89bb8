#pragma once
// The links that pair a new device with this Server: the deep link (Server URL, enrollment token
// and, for a Server with its own certificate, the certificate and its fingerprint), the shorter deep
// link that goes into QR codes (no certificate), and the web link to the Server's pairing page.
//
//   WEXO_TRY(std::string link, build_pairing_uri(identity, token));
//   // wexo://gateway/enroll?server=http%3A%2F%2F127.0.0.1%3A6790&token=wexo_en_...
//
// The token is trimmed and must be the enrollment prefix followed by 64 hex digits of either case,
// else "Gateway authorization token is invalid". Values are form-urlencoded.

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "server/settings/server_config.hpp"
#include "server/settings/server_tls_identity.hpp"

namespace wexo::server {

inline constexpr std::string_view kPairingDeepLinkBase = "wexo://gateway/enroll";

// "wexo://gateway/enroll?server=..&token=..", then "&certificate=..&fingerprint=.." when the
// identity has both.
Result<std::string, std::string> build_pairing_uri(const ServerTlsIdentity& identity, std::string_view token);
// The deep link without the certificate: server, token and (when the identity has a certificate)
// fingerprint.
Result<std::string, std::string> build_pairing_qr_uri(const ServerTlsIdentity& identity, std::string_view token);
// `page_address` (see pairing_page_address) followed directly by the QR link's query.
Result<std::string, std::string> pairing_web_link(std::string_view page_address, const ServerTlsIdentity& identity,
                                                  std::string_view token);

// The Server's own pairing page, which carries the link's query in its fragment: server.address
// (else "http://" + the listen address) without trailing "/", then "/pair#". There is no setting
// that points it elsewhere, so the token in the fragment reaches only this Server's page.
std::string pairing_page_address(const ServerConfig& settings);

}  // namespace wexo::server
