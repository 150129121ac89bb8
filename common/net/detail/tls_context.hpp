#pragma once
// Internal to common/net: the OpenSSL contexts behind ServerTls and the client's trust settings.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "common/net/net_error.hpp"
#include "common/net/tls.hpp"

namespace wexo::net::detail {

struct ServerTlsContext {
  boost::asio::ssl::context ssl{boost::asio::ssl::context::tls_server};
};

// A client context that verifies the peer against the system roots or, when given, the pinned
// certificate alone. Contexts are cached: one for the system roots, one per pinned certificate.
Result<std::shared_ptr<boost::asio::ssl::context>, NetError> client_tls_context(
    const std::optional<PinnedCertificate>& pinned);

// Prepares one client connection to `host`: SNI for names, and the name or IP address check.
Result<void, NetError> prepare_client_connection(SSL* ssl, std::string_view host);

// A readable text for a failed client handshake, naming the certificate check that failed.
std::string describe_handshake_failure(const boost::system::error_code& ec, SSL* ssl);

// The ALPN protocol the handshake selected, empty when none.
std::string_view selected_alpn(SSL* ssl);

}  // namespace wexo::net::detail
