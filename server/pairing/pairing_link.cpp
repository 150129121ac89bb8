/*
 * Builds the pairing links from one shared query. Each builder goes through pairing_query, which
 * validates the token before anything is assembled, so no link ever carries a malformed one. The
 * builders differ only in the base they put in front and in whether the certificate is included.
 */
#include "server/pairing/pairing_link.hpp"

#include <vector>

#include "common/text/unicode.hpp"
#include "common/token_prefixes.hpp"
#include "common/url/form_urlencoded.hpp"
#include "common/url/url.hpp"

namespace wexo::server {
namespace {

// The result is a view into the caller's text, not a copy, so it must be used while that text is
// alive.
Result<std::string_view, std::string> checked_enrollment_token(std::string_view token) {
  const std::string_view trimmed = trim_whitespace(token);
  if (!has_prefixed_hex_form(trimmed, kEnrollmentTokenPrefix, 64)) {
    return unexpected(std::string("Gateway authorization token is invalid"));
  }
  return trimmed;
}

// The link's query. Built straight from its pairs: the fixed base holds no query of its own, so
// the QR form needs no parsing of the full link to drop the certificate.
Result<std::string, std::string> pairing_query(const ServerTlsIdentity& identity, std::string_view token,
                                               bool with_certificate) {
  WEXO_TRY(const std::string_view checked, checked_enrollment_token(token));
  std::vector<FormPair> pairs{{"server", identity.server_url}, {"token", checked}};
  // Certificate and fingerprint count only as a pair: if either is absent, neither is written. The
  // fingerprint is kept even when the certificate is left out, so the short link still identifies
  // the certificate.
  if (identity.certificate && identity.fingerprint) {
    if (with_certificate) pairs.push_back({"certificate", *identity.certificate});
    pairs.push_back({"fingerprint", *identity.fingerprint});
  }
  return form_urlencode_pairs(pairs);
}

// The app's deep link: the fixed base and the query.
Result<std::string, std::string> deep_link(const ServerTlsIdentity& identity, std::string_view token,
                                           bool with_certificate) {
  WEXO_TRY(const std::string query, pairing_query(identity, token, with_certificate));
  std::string uri(kPairingDeepLinkBase);
  uri += '?';
  uri += query;
  return uri;
}

}  // namespace

Result<std::string, std::string> build_pairing_uri(const ServerTlsIdentity& identity, std::string_view token) {
  return deep_link(identity, token, true);
}

Result<std::string, std::string> build_pairing_qr_uri(const ServerTlsIdentity& identity, std::string_view token) {
  return deep_link(identity, token, false);
}

Result<std::string, std::string> pairing_web_link(std::string_view page_address, const ServerTlsIdentity& identity,
                                                  std::string_view token) {
  WEXO_TRY(const std::string query, pairing_query(identity, token, false));
  // No separator is added, because the page address is expected to end in "#", as
  // pairing_page_address makes it.
  return std::string(page_address) + query;
}

std::string pairing_page_address(const ServerConfig& settings) {
  const std::string origin =
      settings.server_address ? *settings.server_address : "http://" + settings.listen_address.to_string();
  return std::string(without_trailing_slashes(origin)) + "/pair#";
}

}  // namespace wexo::server
