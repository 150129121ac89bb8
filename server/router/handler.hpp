#pragma once
// Route handlers: plain coroutine functions whose parameters are extractors (extractors.hpp) and
// whose result is a reply (reply.hpp). handler(fn) makes the router's route from one:
//
//   asio::awaitable<Result<Json, ApiError>> get_app(const AppState& state, Param<"id", Uuid> id);
//   router.get("/v1/apps/{id}", handler(&get_app));
//
// Every extractor runs, in parameter order, before the function is called; the first refusal is
// the answer. The router checks at start that every Param a handler names is in its route's path.

#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/async/awaitable.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"

namespace wexo::server::router {

using RouteFn = std::function<asio::awaitable<net::HttpResponse>(RequestContext&)>;

struct RouteHandler {
  RouteFn fn;
  std::vector<std::string_view> path_params;  // the Param names the handler reads
};

namespace detail {

template <class A>
struct Extract {  // an extractor type: held by value, moved into the call
  using Stored = A;
  static Result<A, Rejection> get(RequestContext& context) { return A::extract(context); }
  static A&& pass(Stored& stored) { return std::move(stored); }
};
template <class A>
struct Extract<const A&> {  // references to what the context already holds
  using Stored = const A*;
  static Result<const A*, Rejection> get(RequestContext& context) {
    if constexpr (std::is_same_v<A, AppState>) {
      return &context.state;
    } else if constexpr (std::is_same_v<A, RequestContext>) {
      return &context;
    } else if constexpr (std::is_same_v<A, net::HttpHeaders>) {
      return &context.request.headers;
    } else {
      static_assert(sizeof(A) == 0, "unsupported reference parameter of a route handler");
    }
  }
  static const A& pass(Stored& stored) { return *stored; }
};
template <>
struct Extract<AppState> {  // a copy of the state, for handlers that keep it past the request
  using Stored = AppState;
  static Result<AppState, Rejection> get(RequestContext& context) { return context.state; }
  static AppState&& pass(Stored& stored) { return std::move(stored); }
};

template <class A>
struct ParamName {
  static void add(std::vector<std::string_view>&) {}
};
template <FixedName Name, class T>
struct ParamName<Param<Name, T>> {
  static void add(std::vector<std::string_view>& names) { names.push_back(Param<Name, T>::name); }
};

template <class T>
struct AwaitedOf;
template <class T>
struct AwaitedOf<asio::awaitable<T>> {
  using type = T;
};

template <class Fn, class... Args>
asio::awaitable<net::HttpResponse> call_route(Fn fn, RequestContext& context) {
  std::tuple<std::optional<typename Extract<Args>::Stored>...> stored;
  std::optional<Rejection> rejected;
  auto extract_each = [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
      if (rejected) return;
      using A = std::tuple_element_t<J, std::tuple<Args...>>;
      auto got = Extract<A>::get(context);
      if (got) {
        std::get<J>(stored).emplace(std::move(got).value());
      } else {
        rejected = std::move(got).error();
      }
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
  };
  extract_each(std::index_sequence_for<Args...>{});
  if (rejected) co_return into_http_response(*rejected);

  auto call = std::apply([&](auto&... values) { return fn(Extract<Args>::pass(*values)...); }, stored);
  auto reply = co_await std::move(call);
  co_return into_http_response(std::move(reply));
}

}  // namespace detail

template <class R, class... Args>
RouteHandler handler(asio::awaitable<R> (*fn)(Args...)) {
  RouteHandler route;
  route.fn = [fn](RequestContext& context) { return detail::call_route<decltype(fn), Args...>(fn, context); };
  (detail::ParamName<std::remove_cvref_t<Args>>::add(route.path_params), ...);
  return route;
}

}  // namespace wexo::server::router
