#pragma once
// The route table: method routes by path, each with its handler and body limit, and the fallback
// for paths that match nothing. Built once at start, immutable while it serves.
//
//   Router router(state);
//   router.get("/v1/apps", handler(&list_apps));
//   router.post("/v1/apps", handler(&create_app));
//   router.post("/{project_slug}/v1/traces/{invocation_id}/feedback", handler(&feedback), {.body_limit = 16 * 1024});
//
// dispatch(): the route of the matched path and method (HEAD runs the GET route); a path that
// matches with another method is 405 with `allow` listing the path's methods; no match goes to the
// fallback.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/awaitable.hpp"
#include "server/router/credential.hpp"
#include "server/router/handler.hpp"
#include "server/router/path_trie.hpp"

namespace wexo::server::router {

// Looks at a request before its body is read (see net::HttpHeadCheck): a response refuses it, none
// lets it go on. The context holds the head only (an empty body).
using HeadCheck = std::function<asio::awaitable<std::optional<net::HttpResponse>>(RequestContext&)>;

// A request to a route whose callers present a bearer token (its Credential), with a body longer
// than kUncheckedBodyBytes (declared so, or chunked and that much of it read), has its token checked
// from its head the way the route's guard checks it (the router's credential check), so no more
// memory is committed to a caller the guard refuses. Smaller bodies are read whole in either
// framing, so their faults are still answered before the route's guard, which checks the token
// itself in every case.
inline constexpr std::size_t kUncheckedBodyBytes = 64 * 1024;

struct RouteOptions {
  std::size_t body_limit = kDefaultBodyLimit;  // for the route's body extractors
  HeadCheck head_check;                        // none: the route sees whole requests only
  Credential credential = Credential::bearer;  // the guard the handler meets its callers with first
};

// One method route as the table holds it, for tests that go over the whole table.
struct RouteEntry {
  std::string_view method;
  std::string_view pattern;
  Credential credential;
  bool head_check;  // the route has a head check of its own
};

class Router {
 public:
  explicit Router(AppState state);

  // Adds one method route. Throws std::invalid_argument for a malformed path, a method the path
  // already has, or a handler that reads a path parameter the path does not name.
  Router& route(std::string_view method, std::string_view path, RouteHandler handler, RouteOptions options = {});
  Router& get(std::string_view path, RouteHandler handler, RouteOptions options = {});
  Router& post(std::string_view path, RouteHandler handler, RouteOptions options = {});
  Router& put(std::string_view path, RouteHandler handler, RouteOptions options = {});
  Router& patch(std::string_view path, RouteHandler handler, RouteOptions options = {});
  Router& del(std::string_view path, RouteHandler handler, RouteOptions options = {});
  // Answers every request whose path matches no route.
  Router& fallback(RouteHandler handler);
  // Checks a large body's token from the head against its route's Credential (check_head). Without
  // one, only a request without any token is refused there.
  Router& credential_check(CredentialCheck check);

  // Routes `request`; `request_id` is the id the request id layer gave it.
  asio::awaitable<net::HttpResponse> dispatch(net::HttpRequest request, std::string request_id) const;
  // For a request whose body is not read yet: the route's own head check when it has one; else,
  // when its body may be longer than kUncheckedBodyBytes (declared longer, or chunked: the server
  // asks about one only once it is), the refusal of its route's guard for its token (the
  // credential check); none otherwise.
  asio::awaitable<std::optional<net::HttpResponse>> check_head(net::HttpRequest head, std::string request_id) const;
  // How long `head`'s body may be for check_head to let it go on without looking (the server's head
  // filter): 0 when its route has a head check of its own, kUncheckedBodyBytes when its route
  // takes a credential, none when nothing would refuse it. A chunked body is asked about only once
  // it is known to be longer, so a small body meets its route's guard after it is read whatever
  // its framing.
  std::optional<std::size_t> unchecked_body_bytes(const net::HttpRequest& head) const;

  const AppState& state() const { return state_; }
  std::size_t path_count() const { return paths_.size(); }
  std::size_t method_route_count() const;
  // Every method route, by path in the order added, then by method in the order added.
  std::vector<RouteEntry> routes() const;
  // The pattern a path matches (the fallback's paths: none), for checking the table.
  std::optional<std::string_view> pattern_of(std::string_view path) const;

 private:
  struct MethodRoute {
    std::string method;
    RouteHandler handler;
    RouteOptions options;
  };
  struct PathRoutes {
    std::string pattern;
    std::vector<MethodRoute> methods;
    std::string allow;  // the `allow` header of a 405
  };

  // The route of `head`'s path and its very method (HEAD is not GET here), the path's parameters
  // appended to `params`: what check_head and unchecked_body_bytes look at; none when there is none.
  const MethodRoute* head_route(const net::HttpRequest& head, std::vector<PathParam>& params) const;

  AppState state_;
  PathTrie trie_;
  std::vector<PathRoutes> paths_;  // by trie index
  RouteHandler fallback_;
  CredentialCheck credential_check_;
};

}  // namespace wexo::server::router
