#pragma once
// The HTTP client that the calls to runtime extensions share, one per io context: its connections
// are kept alive per origin, so consecutive calls to one extension skip the TCP connect and the TLS
// handshake. Every call sets its own deadline and reply limit on its request; redirects are never
// followed. The pooled connections end with the io context.

#include <chrono>

#include <boost/asio/any_io_executor.hpp>

#include "common/net/http_client.hpp"

namespace wexo::server::runtime_extensions {

// The shared client of the io context `executor` runs on (a strand's included) for this connect
// timeout, built on first use.
net::HttpClient extension_http_client(const boost::asio::any_io_executor& executor,
                                      std::chrono::milliseconds connect_timeout);

}  // namespace wexo::server::runtime_extensions
