#include "gateway/protocol/relay_request_checks.hpp"

#include <algorithm>
#include <string>

namespace wexo::protocol {
namespace {

Result<void, ProtocolError> refuse(std::string_view text) { return unexpected(std::string(text)); }

// ".." in the path, also when either dot is written as the escape "%2e" (either case): a server
// that decodes escapes before resolving segments would otherwise climb out of the relayed prefix.
bool has_parent_traversal(std::string_view path) {
  std::string dots;
  dots.reserve(path.size());
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (path[at] == '%' && at + 2 < path.size() && path[at + 1] == '2' &&
        (path[at + 2] == 'e' || path[at + 2] == 'E')) {
      dots += '.';
      at += 2;
    } else {
      dots += path[at];
    }
  }
  return dots.find("..") != std::string::npos;
}

bool control_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

Result<void, ProtocolError> ensure_get_or_post(std::string_view method) {
  if (method == "GET" || method == "POST") return {};
  return refuse("only GET and POST requests are supported");
}

Result<void, ProtocolError> validate_request_path(std::string_view path) {
  if (path.empty() || path.size() > MAX_REQUEST_PATH_BYTES) return refuse("invalid request path length");
  if (path.front() != '/' || path.starts_with("//")) return refuse("request path must be absolute-path only");
  if (has_parent_traversal(path)) return refuse("request path must not contain parent traversal");
  if (std::any_of(path.begin(), path.end(), control_byte)) return refuse("request path contains control characters");
  return {};
}

Result<void, ProtocolError> ensure_protocol_body_size(std::size_t body_bytes) {
  if (body_bytes > MAX_PROTOCOL_BODY_BYTES) return refuse("protocol body is too large");
  return {};
}

}  // namespace wexo::protocol
