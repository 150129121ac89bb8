// The Console's page routes and the fallback, served by the Server's router on loopback.
#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "server/console/console_assets.hpp"
#include "server/console/console_fallback.hpp"
#include "tests/server/router/test_state.hpp"
#include "tests/support/raw_http.hpp"

namespace wexo::server::console {
namespace console_routes_test {

class ConsoleRoutes : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, not as listed here: state_ needs io_ and
  // dir_, and server_ needs the router made from state_. Moving a declaration below would hand one
  // of them something not yet built.
  ConsoleRoutes()
      : state_(wexo::testing::open_test_state(io_, dir_)),
        server_(wexo::testing::serve_router(io_, server::build_router(state_))) {}
  // A destructor's body runs before the members are destroyed, so the database is closed while io_
  // and dir_ still exist.
  ~ConsoleRoutes() override { state_.database.close(); }

  wexo::testing::RawHttpAnswer get(std::string target, std::string method = "GET") {
    return wexo::testing::raw_http(server_.port(), {.method = std::move(method), .target = std::move(target)});
  }
  // Looks the path up in the embedded assets, so the tests need not know the generated file names.
  // The first match wins, and an empty string comes back when nothing has the suffix.
  std::string hashed(std::string_view suffix) {
    for (const ConsoleAsset& asset : console_assets()) {
      if (asset.path.starts_with("assets/") && asset.path.ends_with(suffix)) return "/" + std::string(asset.path);
    }
    return "";
  }

  wexo::testing::TestIo io_;
  wexo::testing::TempDir dir_;
  AppState state_;
  wexo::testing::RunningServer server_;
};

TEST_F(ConsoleRoutes, DeepLinksAnswerThePage) {
  // A trailing slash, a query and deeper segments all lead to the same page. It is sent with
  // no-store, unlike the files it sits beside, which may be kept for a year.
  for (const char* target : {"/", "/apps", "/apps/", "/apps/my-app/agents", "/project/x", "/project", "/pair?request=x",
                             "/pair/x", "/apps?x=1"}) {
    const auto answer = get(target);
    EXPECT_EQ(answer.status, 200) << target;
    EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8") << target;
    EXPECT_EQ(answer.header("cache-control"), "no-store") << target;
    EXPECT_NE(answer.body.find("<title>Wexo Console</title>"), std::string::npos) << target;
  }
}

TEST_F(ConsoleRoutes, HashedFilesAndImagesAreCachedForAYear) {
  // The third target is the stylesheet with a slash added, which must still be served as the file.
  // The max-age below is 365 x 24 x 3600 = 31536000 seconds.
  for (const std::string& target : {hashed(".css"), hashed(".js"), hashed(".css") + "/",
                                    std::string("/brand/wexo-icon-512.png"), std::string("/brand/wexo-lockup.png")}) {
    const auto answer = get(target);
    EXPECT_EQ(answer.status, 200) << target;
    EXPECT_EQ(answer.header("cache-control"), "public, max-age=31536000, immutable") << target;
    EXPECT_FALSE(answer.body.empty()) << target;
  }
  EXPECT_EQ(get("/brand/wexo-lockup.png").header("content-type"), "image/png");
}

TEST_F(ConsoleRoutes, HeadAnswersLikeGetWithoutBody) {
  const auto answer = get("/apps", "HEAD");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8");
  // Status and type are those of the GET; only the body is left out.
  EXPECT_TRUE(answer.body.empty());
}

TEST_F(ConsoleRoutes, MissingFilesOnConsoleRoutesAre404WithAnEmptyBody) {
  // /apps/my-app/agents answers the page, but /apps/my-app/logo.png does not: a missing image must
  // not come back as HTML with status 200. These answers have neither body nor type, which sets
  // them apart from the JSON 404 below.
  for (const char* target :
       {"/apps/my-app/logo.png", "/assets/other", "/apps/../x", "/assets//main-x.css", "/brand/missing.png"}) {
    const auto answer = get(target);
    EXPECT_EQ(answer.status, 404) << target;
    EXPECT_TRUE(answer.body.empty()) << target << answer.body;
    EXPECT_EQ(answer.header("content-type"), std::nullopt) << target;
  }
}

TEST_F(ConsoleRoutes, PathsNoRouteNamesGetTheJson404) {
  // Paths are matched with regard to case: /apps is a page and /Apps is unknown.
  for (const char* target : {"/Apps/x", "/v1/nothing", "/nothing", "/Apps"}) {
    const auto answer = get(target);
    EXPECT_EQ(answer.status, 404) << target;
    EXPECT_EQ(answer.header("content-type"), "application/json; charset=utf-8") << target;
    EXPECT_EQ(answer.body, R"({"error":{"message":"resource not found"}})") << target;
  }
}

TEST_F(ConsoleRoutes, APostToAPageRouteIsNotServedAsAPage) {
  const auto answer = wexo::testing::raw_http(server_.port(), {.method = "POST", .target = "/apps"});
  // 405 rather than 404, because the path is known and only the method is not.
  EXPECT_EQ(answer.status, 405);
}

TEST(ConsoleJsonError, HoldsOnlyTheMessage) {
  // Quotes in the message have to be escaped, or the body would stop being valid JSON.
  const net::HttpResponse response = console_json_error(403, "nope \"quoted\"");
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(response.headers.get("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(response.body, R"({"error":{"message":"nope \"quoted\""}})");
}

}  // namespace console_routes_test
}  // namespace wexo::server::console
