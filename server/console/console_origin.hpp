#pragma once
// Who may use the Console's runtime API proxy: requests the browser marks as same-origin with this
// Server, from a peer on the Server's own machine.

#include <string>
#include <string_view>
#include <vector>

#include "common/net/http_headers.hpp"
#include "common/net/socket_address.hpp"
#include "server/settings/server_config.hpp"

namespace wexo::server::console {

// One host and origin the browser may use for this Server: "127.0.0.1:6790" and
// "http://127.0.0.1:6790" (the port left out when it is the scheme's default).
struct ExpectedOrigin {
  std::string host;
  std::string origin;
};

// The hosts and origins of server.address and of "http://" + the listen address: `wexo` may print
// either, and a browser opened on either is this Server. Bases that do not parse are left out.
std::vector<ExpectedOrigin> expected_console_origins(const ServerConfig& config);

// False for `sec-fetch-site` "cross-site" (any case), for a `host` (else the URI's authority) that
// is none of the expected hosts, and for an `origin` that is none of the expected origins; a
// missing `origin` (or one that is not visible ASCII) passes.
bool is_same_origin_console_request(const net::HttpHeaders& headers, std::string_view uri, const ServerConfig& config);

// A write (POST, PUT, PATCH, DELETE) must also say where it comes from: an `origin` that is one of
// the expected origins, or, without `origin`, `sec-fetch-site` "same-origin". Reads always pass.
bool is_console_write_from_own_page(std::string_view method, const net::HttpHeaders& headers,
                                    const ServerConfig& config);

// True for a loopback peer (127.0.0.0/8, ::1) or one of this machine's own addresses.
bool is_server_host_peer(const net::SocketAddress& peer);

// True when `value` holds only visible ASCII and tabs.
bool is_visible_ascii(std::string_view value);

}  // namespace wexo::server::console
