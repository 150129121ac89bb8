#pragma once
// The relay session's TLS trust when the gateway is given one pinned Server certificate, and the
// display URL of a Server endpoint.

#include <memory>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/net/tls.hpp"
#include "common/result.hpp"

namespace wexo::gateway {

// The pinned certificate (DER) as the only trust anchor of the relay's TLS connections (TLS 1.2 and
// 1.3, host name still checked), shared by every connection that uses it. Empty bytes: "the pinned
// server certificate is empty"; bytes that are no X.509 certificate: "the pinned server certificate
// is invalid: <reason>".
Result<std::shared_ptr<const net::PinnedCertificate>, std::string> build_pinned_relay_tls_config(ByteView certificate);

// The Server address (trimmed; any URL, "Wexo Server address must be a valid HTTP or HTTPS URL"
// when it does not parse) with `path` joined to its path, every trailing "/" of the result removed:
// ("http://127.0.0.1:6790/", "/v1/x") -> "http://127.0.0.1:6790/v1/x"; an empty path gives the
// address without its final "/".
Result<std::string, std::string> server_endpoint_url(std::string_view address, std::string_view path);

}  // namespace wexo::gateway
