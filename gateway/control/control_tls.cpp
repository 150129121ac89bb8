/*
 * Builds an HTTP client from the caller's timeouts, clock and optional certificate, returning an
 * error text at the first check that fails.
 */
#include "gateway/control/control_tls.hpp"

#include "common/net/detail/tls_context.hpp"

namespace wexo::control {

Result<net::HttpClient, std::string> build_runtime_control_tls_client(
    boost::asio::any_io_executor executor, const std::optional<std::string>& pinned_certificate_der,
    const ControlTlsOptions& options) {
  net::HttpClientOptions client_options;
  client_options.connect_timeout = options.connect_timeout;
  client_options.total_timeout = options.total_timeout;
  client_options.clock = options.clock;
  // No certificate leaves the option unset, while a present but empty one is an error, so a blank
  // value cannot silently select the system roots.
  if (pinned_certificate_der) {
    if (pinned_certificate_der->empty()) return unexpected(std::string("the pinned server certificate is empty"));
    auto pinned = net::PinnedCertificate::from_der(*pinned_certificate_der);
    if (!pinned) return unexpected("the pinned server certificate is invalid: " + pinned.error());
    client_options.pinned_certificate = std::move(pinned).value();
  }
  // Build the trust settings now, so a client that could never connect is refused here rather than
  // at its first request.
  if (auto context = net::detail::client_tls_context(client_options.pinned_certificate); !context) {
    return unexpected("the runtime control TLS client could not be created: " + context.error().message);
  }
  // The context built above serves only as a check. The options are moved last because that check
  // still reads the certificate from them.
  return net::HttpClient(std::move(executor), std::move(client_options));
}

}  // namespace wexo::control
