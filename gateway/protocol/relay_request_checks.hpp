#pragma once
// The checks on an HTTP request relayed to a local OpenClaw Gateway on a caller's behalf (the
// connector's request routine and HTTP proxy, the provider test). They run before any connection is
// opened, in this order: method, path, body; the first failure ends the request with its text.
//
//   WEXO_CHECK(ensure_get_or_post(method));
//   WEXO_CHECK(validate_request_path(path));          // the target after the gateway's origin
//   WEXO_CHECK(ensure_protocol_body_size(body.size()));

#include <cstddef>
#include <string_view>

#include "common/result.hpp"
#include "gateway/protocol/frame.hpp"

namespace wexo::protocol {

// Largest relayed request body (512 KiB).
inline constexpr std::size_t MAX_PROTOCOL_BODY_BYTES = 512 * 1024;
inline constexpr std::size_t MAX_REQUEST_PATH_BYTES = 2048;

// Exactly "GET" or "POST"; else "only GET and POST requests are supported".
Result<void, ProtocolError> ensure_get_or_post(std::string_view method);

// In order, the first failure wins:
//   1 to 2,048 bytes                              "invalid request path length"
//   starts with "/" but not with "//"             "request path must be absolute-path only"
//   no ".." anywhere (not only whole segments),   "request path must not contain parent traversal"
//   also with a dot escaped as "%2e" or "%2E"
//   no byte below 0x20, no 0x7F                   "request path contains control characters"
// A query, other "%" escapes, spaces and non-ASCII bytes pass.
Result<void, ProtocolError> validate_request_path(std::string_view path);

// At most MAX_PROTOCOL_BODY_BYTES; else "protocol body is too large".
Result<void, ProtocolError> ensure_protocol_body_size(std::size_t body_bytes);

}  // namespace wexo::protocol
