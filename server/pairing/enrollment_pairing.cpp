/*
 * Gathers the links and QR drawings for one enrollment token into a single JSON object. The two
 * links are mandatory, the drawings optional: a code that cannot be drawn becomes null and the
 * rest of the bundle still goes out.
 */
#include "server/pairing/enrollment_pairing.hpp"

#include <optional>
#include <string>

#include "server/pairing/pairing_link.hpp"
#include "server/pairing/pairing_qr.hpp"
#include "server/pairing/pairing_qr_svg.hpp"

namespace wexo::server {
namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Result<Json, ApiError> build_enrollment_pairing(std::string_view page_address, const ServerTlsIdentity& identity,
                                                std::string_view token) {
  auto deep_link = build_pairing_uri(identity, token);
  auto web_link = pairing_web_link(page_address, identity, token);
  // Both builders run the same token check; its error text is dropped here in favour of a plain
  // internal error.
  if (!deep_link || !web_link) return unexpected(ApiError::internal());
  // A Server without its own certificate is reached through its page; one with a certificate hands
  // the app the certificate to pin.
  const std::string& qr_payload = identity.fingerprint ? *deep_link : *web_link;

  std::optional<std::string> terminal_qr;
  // Leaving the certificate out keeps the drawing small enough for a terminal; the fingerprint,
  // when there is one, stays in.
  if (auto compact = build_pairing_qr_uri(identity, token)) {
    if (auto drawn = render_pairing_qr_text(*compact)) terminal_qr = std::move(drawn).value();
  }

  Json bundle = Json::object();
  bundle["serverUrl"] = identity.server_url;
  bundle["certificateDer"] = text_or_null(identity.certificate);
  bundle["certificateSha256"] = text_or_null(identity.fingerprint);
  bundle["pairingUri"] = *web_link;
  bundle["pairingDeepLink"] = *deep_link;
  bundle["pairingQrUri"] = qr_payload;
  // Drawn from the same text as pairingQrUri, so scanning the image and opening that link lead to
  // the same place.
  bundle["pairingQrSvg"] = text_or_null(render_pairing_qr_svg(qr_payload));
  bundle["pairingTerminalQr"] = text_or_null(terminal_qr);
  return bundle;
}

}  // namespace wexo::server
