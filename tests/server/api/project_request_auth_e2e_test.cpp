// Project request authentication through the Server's router on a loopback listener: a route that
// answers with its caller, reached with the admin key, a stored project key, a revoked key and none.

#include <gtest/gtest.h>

#include "common/json/value.hpp"
#include "common/net/http_client.hpp"
#include "server/api/project_request_auth.hpp"
#include "server/router/handler.hpp"
#include "tests/server/auth/guard_fixture.hpp"

namespace wexo::server::api {
namespace project_request_auth_e2e_test {

// Who the request is: {"caller":"operator"} or {"caller":"apiKey","projectId":"..."}.
asio::awaitable<Result<Json, ApiError>> whoami(const AppState& state, const net::HttpHeaders& headers) {
  // A refusal leaves the coroutine here as its error result, so the lines below run just for an
  // authenticated caller.
  auto authenticating = authenticate_project_request(state, headers);
  WEXO_CO_TRY(auto caller, co_await std::move(authenticating));
  // This test has to come first: the last line dereferences api_key, which is there for callers
  // that used a project key.
  if (caller.is_operator()) co_return Json{{"caller", "operator"}};
  co_return Json{{"caller", "apiKey"}, {"projectId", caller.api_key->project_id.to_string()}};
}

// Runs the router on a loopback listener. A test stores its keys, calls serve() once and then
// sends requests with get().
class ProjectRequestAuthOverHttp : public wexo::testing::GuardFixture {
 protected:
  // Without a value no Authorization header is sent at all. A refusal such as 401 is still a
  // response and is returned; a failed transport throws, which ends the test.
  net::HttpResponse get(std::optional<std::string> authorization) {
    net::HttpClientRequest request{.url = server_->url("/test/whoami")};
    if (authorization) request.headers.add("Authorization", *authorization);
    net::HttpClient client(io_.executor());
    auto response = io_.run(client.send(std::move(request)));
    if (!response) throw std::runtime_error(response.error().message);
    return std::move(response).value();
  }

  // Has to run before get(), which takes the address from server_. The probe route joins the
  // Server's own routes before the router is moved into the listener.
  void serve() {
    router::Router routes = server::build_router(state());
    routes.get("/test/whoami", router::handler(&whoami));
    server_.emplace(wexo::testing::serve_router(io_, std::move(routes)));
  }

  // Empty until serve() fills it.
  std::optional<wexo::testing::RunningServer> server_;
};

TEST_F(ProjectRequestAuthOverHttp, AuthenticatesKeysAndTheAdminKeyAndRefusesTheRest) {
  const auto app = add_app("demo", std::nullopt);
  const std::string key = add_key(app.id);
  // The next add_key overwrites last_key_id_, so the first key's id is copied now for the
  // revocation at the end.
  const Uuid key_id = last_key_id_;
  const std::string revoked = add_key(app.id);
  ASSERT_TRUE(run(db().revoke_api_key(last_key_id_)));
  serve();

  auto as_key = get("Bearer " + key);
  EXPECT_EQ(as_key.status, 200);
  EXPECT_EQ(as_key.body, R"({"caller":"apiKey","projectId":")" + app.id.to_string() + R"("})");
  auto as_admin = get("Wexo " + std::string(wexo::testing::kGuardAdminKey));
  EXPECT_EQ(as_admin.status, 200);
  EXPECT_EQ(as_admin.body, R"({"caller":"operator"})");

  // A well-formed key that matches no valid one gives 403, while a request from which no key can
  // be read gives 401.
  auto as_revoked = get("Bearer " + revoked);
  EXPECT_EQ(as_revoked.status, 403);
  EXPECT_EQ(as_revoked.body, R"({"error":{"code":"FORBIDDEN","message":"forbidden"}})");
  auto as_nobody = get(std::nullopt);
  EXPECT_EQ(as_nobody.status, 401);
  EXPECT_EQ(as_nobody.body, R"({"error":{"code":"UNAUTHORIZED","message":"authentication required"}})");
  // The key is valid, so the 401 shows that the scheme is matched with its case.
  auto lower_case = get("bearer " + key);
  EXPECT_EQ(lower_case.status, 401);

  // Revoking the working key refuses its next request.
  ASSERT_TRUE(run(db().revoke_api_key(key_id)));
  // The same key had 200 from this running server, so an earlier success must not be remembered
  // past the revocation.
  EXPECT_EQ(get("Bearer " + key).status, 403);
}

}  // namespace project_request_auth_e2e_test
}  // namespace wexo::server::api
