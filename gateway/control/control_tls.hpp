#pragma once
// The HTTPS client of the Agent Gateway's control requests: system roots, or one pinned Server
// certificate as the only trust anchor (the host name is checked either way).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "common/net/http_client.hpp"
#include "common/result.hpp"

namespace wexo::async {
class Clock;
}

namespace wexo::control {

// Every control request has a deadline: a Server that accepts and never answers must not hang the
// gateway. The observation upload has its own, shorter, limit.
inline constexpr std::chrono::milliseconds CONTROL_REQUEST_TIMEOUT{30'000};
inline constexpr std::chrono::milliseconds TRACE_OBSERVATION_UPLOAD_TIMEOUT{2'000};

struct ControlTlsOptions {
  std::chrono::milliseconds connect_timeout = CONTROL_REQUEST_TIMEOUT;
  std::chrono::milliseconds total_timeout = CONTROL_REQUEST_TIMEOUT;
  async::Clock* clock = nullptr;  // the system clock when null
};

// `pinned_certificate_der`: none for the system roots; else one X.509 certificate in DER form.
// Failures: "the pinned server certificate is empty" (zero bytes), "the runtime control TLS client
// could not be created: " + cause (bytes that are no certificate, or any other failure). Never falls
// back to an unpinned client. Sends nothing.
Result<net::HttpClient, std::string> build_runtime_control_tls_client(
    boost::asio::any_io_executor executor, const std::optional<std::string>& pinned_certificate_der,
    const ControlTlsOptions& options = {});

}  // namespace wexo::control
