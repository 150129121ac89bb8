#include "server/router/router.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "common/net/content_length.hpp"
#include "server/auth/token_digest.hpp"

namespace wexo::server::router {

namespace {

asio::awaitable<net::HttpResponse> not_found(RequestContext&) { co_return net::HttpResponse::text(404, "Not Found"); }

// Whether a request's body may be longer than `bytes`: chunked, declared longer, or of a length
// that cannot be read.
bool may_exceed(const net::HttpHeaders& headers, std::size_t bytes) {
  if (headers.contains("transfer-encoding")) return true;
  const auto length = headers.get("content-length");
  if (!length) return false;
  const std::optional<std::uint64_t> declared = net::parse_content_length(*length);
  return !declared || *declared > bytes;
}

net::HttpResponse method_not_allowed(const std::string& allow) {
  net::HttpResponse response;
  response.status = 405;
  response.headers.set("allow", allow);
  return response;
}

}  // namespace

Router::Router(AppState state) : state_(std::move(state)), fallback_{RouteFn(not_found), {}} {}

Router& Router::route(std::string_view method, std::string_view path, RouteHandler handler, RouteOptions options) {
  const std::vector<std::string> names = PathTrie::parameter_names(path);
  for (std::string_view wanted : handler.path_params) {
    if (std::find(names.begin(), names.end(), wanted) == names.end()) {
      throw std::invalid_argument("route " + std::string(method) + " " + std::string(path) +
                                  ": the handler reads the path parameter " + std::string(wanted) +
                                  ", which the path does not name");
    }
  }
  const std::size_t index = trie_.insert(path);
  if (index == paths_.size()) paths_.push_back(PathRoutes{std::string(path), {}, {}});
  PathRoutes& routes = paths_[index];
  for (const MethodRoute& existing : routes.methods) {
    if (existing.method == method) {
      throw std::invalid_argument("route " + std::string(method) + " " + std::string(path) + " is defined twice");
    }
  }
  routes.methods.push_back(MethodRoute{std::string(method), std::move(handler), options});
  routes.allow.clear();
  for (const MethodRoute& m : routes.methods) {
    if (!routes.allow.empty()) routes.allow += ',';
    routes.allow += m.method;
    if (m.method == "GET") routes.allow += ",HEAD";
  }
  return *this;
}

Router& Router::get(std::string_view path, RouteHandler handler, RouteOptions options) {
  return route("GET", path, std::move(handler), options);
}
Router& Router::post(std::string_view path, RouteHandler handler, RouteOptions options) {
  return route("POST", path, std::move(handler), options);
}
Router& Router::put(std::string_view path, RouteHandler handler, RouteOptions options) {
  return route("PUT", path, std::move(handler), options);
}
Router& Router::patch(std::string_view path, RouteHandler handler, RouteOptions options) {
  return route("PATCH", path, std::move(handler), options);
}
Router& Router::del(std::string_view path, RouteHandler handler, RouteOptions options) {
  return route("DELETE", path, std::move(handler), options);
}

Router& Router::fallback(RouteHandler handler) {
  fallback_ = std::move(handler);
  return *this;
}

Router& Router::credential_check(CredentialCheck check) {
  credential_check_ = std::move(check);
  return *this;
}

std::size_t Router::method_route_count() const {
  std::size_t count = 0;
  for (const PathRoutes& routes : paths_) count += routes.methods.size();
  return count;
}

std::vector<RouteEntry> Router::routes() const {
  std::vector<RouteEntry> out;
  for (const PathRoutes& routes : paths_) {
    for (const MethodRoute& m : routes.methods) {
      out.push_back(RouteEntry{m.method, routes.pattern, m.options.credential, bool(m.options.head_check)});
    }
  }
  return out;
}

std::optional<std::string_view> Router::pattern_of(std::string_view path) const {
  std::vector<PathParam> params;
  const std::optional<std::size_t> index = trie_.match(path, params);
  if (!index) return std::nullopt;
  return std::string_view(paths_[*index].pattern);
}

asio::awaitable<net::HttpResponse> Router::dispatch(net::HttpRequest request, std::string request_id) const {
  RequestContext context{state_, std::move(request), {}, std::move(request_id)};
  const std::optional<std::size_t> index = trie_.match(context.request.path(), context.params);
  if (!index) {
    auto answer = fallback_.fn(context);
    co_return co_await std::move(answer);
  }
  const PathRoutes& routes = paths_[*index];
  const std::string_view method = context.request.method == "HEAD" ? std::string_view("GET") : context.request.method;
  for (const MethodRoute& route : routes.methods) {
    if (route.method != method) continue;
    context.body_limit = route.options.body_limit;
    auto answer = route.handler.fn(context);
    co_return co_await std::move(answer);
  }
  co_return method_not_allowed(routes.allow);
}

asio::awaitable<std::optional<net::HttpResponse>> Router::check_head(net::HttpRequest head,
                                                                     std::string request_id) const {
  RequestContext context{state_, std::move(head), {}, std::move(request_id)};
  const MethodRoute* route = head_route(context.request, context.params);
  if (route == nullptr) co_return std::nullopt;
  if (route->options.head_check) {  // the route's own, which looks at the credential itself
    context.body_limit = route->options.body_limit;
    auto checking = route->options.head_check(context);
    co_return co_await std::move(checking);
  }
  if (!may_exceed(context.request.headers, kUncheckedBodyBytes)) co_return std::nullopt;
  if (!credential_check_) {
    if (route->options.credential != Credential::none && !auth::authorization_token(context.request.headers)) {
      co_return into_http_response(ApiError::unauthorized());
    }
    co_return std::nullopt;
  }
  auto checking = credential_check_(route->options.credential, context);
  co_return co_await std::move(checking);
}

std::optional<std::size_t> Router::unchecked_body_bytes(const net::HttpRequest& head) const {
  // The checks of check_head that come before its first await, in the same order.
  std::vector<PathParam> params;
  const MethodRoute* route = head_route(head, params);
  if (route == nullptr) return std::nullopt;
  if (route->options.head_check) return 0;
  if (route->options.credential == Credential::none) return std::nullopt;
  return kUncheckedBodyBytes;
}

const Router::MethodRoute* Router::head_route(const net::HttpRequest& head, std::vector<PathParam>& params) const {
  const std::optional<std::size_t> index = trie_.match(head.path(), params);
  if (!index) return nullptr;
  for (const MethodRoute& route : paths_[*index].methods) {
    if (route.method == head.method) return &route;
  }
  return nullptr;
}

}  // namespace wexo::server::router
