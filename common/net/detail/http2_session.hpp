#pragma once
// Internal to common/net: serving HTTP/2 on an accepted connection (nghttp2 behind the same plain
// request and response values as HTTP/1.1).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/net/detail/upgraded_control.hpp"
#include "common/net/socket_address.hpp"

namespace wexo::net::detail {

struct ServerCore;

// The client connection preface that opens every HTTP/2 connection.
inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Serves HTTP/2 on `stream` until the connection ends; `received` holds bytes already read from
// it (the preface, or part of it). Each request stream runs the handler in its own task on the
// stream's strand. `publish` receives the controls for graceful shutdown (GOAWAY) and for closing
// at once; it is called on the strand before the first frame is read. Returns once the transport
// is closed and every handler task has ended.
template <class Stream>
boost::asio::awaitable<void> serve_http2(std::shared_ptr<ServerCore> core, Stream stream, std::string received,
                                         SocketAddress peer, std::function<void(UpgradedControl)> publish);

}  // namespace wexo::net::detail
