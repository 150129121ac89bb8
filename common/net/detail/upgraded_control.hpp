#pragma once
// Internal to common/net: what a connection may ask of the protocol it handed its transport to
// (a WebSocket session or an HTTP/2 session). Both are called on the transport's strand.

#include <functional>

namespace wexo::net::detail {

struct UpgradedControl {
  std::function<void()> going_away;  // finish what is open, then close (WebSocket: close 1001; HTTP/2: GOAWAY)
  std::function<void()> abort;       // close the transport now
};

}  // namespace wexo::net::detail
