#pragma once
// The HTTP client that the model providers' capability calls share, one per io context: its
// connections are kept alive per origin (at most HttpClientOptions::max_idle_per_origin idle ones
// each, dropped after its idle timeout), so consecutive calls to one provider skip the TCP connect
// and the TLS handshake. Each call keeps its own deadline (kProviderCallTimeout unless the request
// sets one); redirects are never followed. The pooled connections end with the io context.

#include "common/net/http_client.hpp"
#include "common/result.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <optional>
#include <string>

namespace wexo::runtime {

// The shared client of the io context `executor` runs on for this address policy (one client per
// policy, so a pooled connection was always made under the policy of the call that reuses it),
// built on first use with build_provider_http_client (no timeout of its own: kProviderCallTimeout).
Result<net::HttpClient, std::string> pooled_provider_http_client(
    const boost::asio::any_io_executor& executor,
    std::optional<net::ProviderAddressPolicy> address_policy = std::nullopt);

}  // namespace wexo::runtime
