#pragma once
// The settings once the listener is bound: a listen address with port 0 asks for any free port,
// and every address the Server derives from its own port then names the port it was given.
//
//   if (listen.port == 0) config = with_bound_port(std::move(config), bound.port);

#include <cstdint>
#include <string>
#include <string_view>

#include "server/settings/server_config.hpp"

namespace wexo::server {

// `address` (a URL) with its written port 0 replaced by `port`: "http://127.0.0.1:0/" becomes
// "http://127.0.0.1:<port>/". Any other text, one that does not parse included, is returned as it is.
std::string address_with_bound_port(std::string_view address, std::uint16_t port);

// For a listener asked to bind port 0 and given `port`: `config` with that listen port and the public
// API address passed through address_with_bound_port.
ServerConfig with_bound_port(ServerConfig config, std::uint16_t port);

}  // namespace wexo::server
