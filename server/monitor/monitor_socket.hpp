#pragma once
// One monitor client's stream, once its upgrade is done: the visible part of the connected
// gateways first (a snapshot, empty when none is visible), then every later event the scope may
// see, one text message each, until the client leaves, a send fails, the hub closes or the
// caller's credential lapses.
//
//   return net::accept_websocket([context](net::WebSocket socket) {
//     return run_monitor_socket(std::move(socket), context);
//   });
//
// The stream runs one way: what the client sends (text, binary, pings) changes nothing, and pings
// are answered by the socket itself. A client that falls more than the hub's capacity behind gets
// a fresh snapshot in place of what it missed, then the oldest events still held. Nothing is
// logged; a lapsed credential closes the socket with 1008, every other end sends no close of its own.

#include <optional>

#include "common/async/awaitable.hpp"
#include "common/net/websocket.hpp"
#include "server/monitor/monitor_scope.hpp"
#include "server/state/app_state.hpp"
#include "server/websocket/socket_credential_watch.hpp"

namespace wexo::server {

struct MonitorSocketContext {
  AppState state;                     // its monitor hub and the database the filters read
  std::optional<MonitorScope> scope;  // none: the admin key, everything is seen
  SocketCredentialWatch credential;
};

asio::awaitable<void> run_monitor_socket(net::WebSocket socket, MonitorSocketContext context);

}  // namespace wexo::server
