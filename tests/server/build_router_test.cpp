// The Server's route table as a whole, and the checks the router makes when routes are added.
#include "server/build_router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/server/router/test_state.hpp"

namespace wexo::server::router {
namespace build_router_test {

// Builds the full route table over a test state and checks its size and which pattern wins for a
// path, then adds routes to an empty router to see which ones it refuses. The handler reads_slug
// asks for a path parameter named slug, which lets the router compare a handler's parameters with
// its path when the route is added. No request is sent, so the handler's body does not run.
asio::awaitable<net::HttpResponse> reads_slug(Param<"slug"> slug) {
  co_return net::HttpResponse::text(200, slug.value);
}

// Member order matters: state_ is opened from io_ and dir_, so they must be declared before it,
// and they are destroyed after it. The destructor closes the database while both still exist.
class RouteTable : public ::testing::Test {
 protected:
  RouteTable() : state_(wexo::testing::open_test_state(io_, dir_)) {}
  ~RouteTable() override { state_.database.close(); }

  wexo::testing::TestIo io_;
  wexo::testing::TempDir dir_;
  AppState state_;
};

TEST_F(RouteTable, HoldsEveryPathAndMethodRoute) {
  const Router router = build_router(state_);
  // Adding or removing a route means updating these totals. They differ because one path can serve
  // several methods, here 40 more routes than paths.
  EXPECT_EQ(router.path_count(), 117u);
  EXPECT_EQ(router.method_route_count(), 157u);
}

TEST_F(RouteTable, FixedPathsWinOverTheProjectSlug) {
  const Router router = build_router(state_);
  struct Case {
    const char* path;
    const char* pattern;
  };
  // A parameter's name belongs to its whole pattern: "local-app" is {id} when it ends the path and
  // {slug} when profiles follow.
  const Case cases[] = {
      {"/v1/models", "/v1/models"},
      {"/v1/chat/completions", "/v1/chat/completions"},
      {"/my-app/v1/models", "/{project_slug}/v1/models"},
      {"/health", "/health"},
      {"/apps", "/apps"},
      {"/apps/", "/apps/"},
      {"/apps/x/y", "/apps/{*path}"},
      {"/pair", "/pair"},
      {"/pair/x", "/pair/{*path}"},
      {"/api/console/session", "/api/console/session"},
      {"/v1/apps/local-app", "/v1/apps/{id}"},
      {"/v1/apps/local-app/profiles/p", "/v1/apps/{slug}/profiles/{id}"},
      {"/v1/agent-gateway/runtime-config", "/v1/agent-gateway/runtime-config"},
      {"/v1/agent-gateways/gw-1/revoke", "/v1/agent-gateways/{gateway_id}/revoke"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(router.pattern_of(c.path), std::optional<std::string_view>(c.pattern)) << c.path;
  EXPECT_EQ(router.pattern_of("/v1/nothing"), std::nullopt);
}

TEST_F(RouteTable, RefusesAHandlerReadingAParameterItsPathLacksAndDuplicateRoutes) {
  Router router(state_);
  router.get("/v1/apps/{slug}/things", handler(&reads_slug));
  // The path offers only id, so the mismatch surfaces while the table is built and not on a first
  // request.
  EXPECT_THROW(router.get("/v1/apps/{id}", handler(&reads_slug)), std::invalid_argument);
  EXPECT_THROW(router.get("/v1/apps/{slug}/things", handler(&reads_slug)), std::invalid_argument);
  EXPECT_NO_THROW(router.post("/v1/apps/{slug}/things", handler(&reads_slug)));
  // One GET and one POST remain, so the two refused calls left nothing behind in the count.
  EXPECT_EQ(router.method_route_count(), 2u);
}

}  // namespace build_router_test
}  // namespace wexo::server::router
