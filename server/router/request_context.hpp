#pragma once
// What the router knows about one request while a route handles it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/http_message.hpp"
#include "server/router/path_trie.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::router {

// The body limit of every route without its own (32 MiB).
inline constexpr std::size_t kDefaultBodyLimit = 32 * 1024 * 1024;

struct RequestContext {
  const AppState& state;          // the router's state; copy it to keep it past the request
  net::HttpRequest request;       // carries `x-request-id` (the client's or the generated one)
  std::vector<PathParam> params;  // views into request.target, still percent-encoded
  std::string request_id;
  std::size_t body_limit = kDefaultBodyLimit;  // the route's limit for body extractors

  // The raw text of the path parameter `name`; none when the route has no such parameter.
  std::optional<std::string_view> raw_param(std::string_view name) const {
    for (const PathParam& p : params) {
      if (p.name == name) return p.raw;
    }
    return std::nullopt;
  }
  // True when the body is over the route's limit (or grew past the server's without a length).
  bool body_over_limit() const { return request.body_too_large || request.body.size() > body_limit; }
};

}  // namespace wexo::server::router
