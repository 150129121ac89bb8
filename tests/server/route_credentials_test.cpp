// Every route of the Server's table against its credential label. A guarded route answers a
// request without a credential 401 and one with a junk token 401 or 403 (400 where the guard
// refuses the token's form), from the head for a body too long to read unchecked, and from the
// handler for a request without a body, unless the framework's own readers refuse the request's
// path, query, upgrade or body first; and it does so before any lookup, for the database is closed
// and a lookup would be answered with its fault. The routes whose label is `none` are the public
// ones listed here, each answering without a credential; those left at `bearer`, whose handlers read
// their tokens in ways of their own (only a missing one is refused from the head), are listed too.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "server/auth/deployment_credential.hpp"
#include "server/build_router.hpp"
#include "tests/server/router/test_state.hpp"

namespace wexo::server::router {
namespace route_credentials_test {

// The routes no bearer token guards, by method and pattern. The Console's pages and calls carry
// its session cookie; the launch key comes in the body.
const std::set<std::pair<std::string, std::string>>& public_routes() {
  static const std::set<std::pair<std::string, std::string>> routes = [] {
    std::set<std::pair<std::string, std::string>> out;
    for (const char* page : {"/", "/project", "/project/", "/project/{*path}", "/apps", "/apps/", "/apps/{*path}",
                             "/pair", "/pair/", "/pair/{*path}", "/assets/{*path}", "/brand/{*path}"}) {
      out.emplace("GET", page);
    }
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) out.emplace(method, "/api/runtime/{*path}");
    out.emplace("POST", "/api/console/session");
    out.emplace("GET", "/health");
    out.emplace("GET", "/v1/status");
    out.emplace("POST", "/v1/local/apps/open");
    out.emplace("POST", "/{project_slug}/v1/runtime/launch");
    out.emplace("GET", "/v1/agent-gateway/connect");  // the credentials come in the session's first message
    return out;
  }();
  return routes;
}

// The routes whose handlers read their tokens in ways of their own (Credential::bearer): the
// token exchange, the guest and enrollment routes, the sockets that take their token at the upgrade
// or in the query, and the transcriptions with their own head check.
const std::set<std::pair<std::string, std::string>>& own_token_routes() {
  static const std::set<std::pair<std::string, std::string>> routes = {
      {"POST", "/v1/auth/exchange"},
      {"POST", "/v1/guest/bootstrap"},
      {"POST", "/v1/apps/{slug}/agent-gateway-enrollments"},
      {"POST", "/v1/apps/{slug}/deployments/{deployment}/agent-gateway-enrollments"},
      {"GET", "/{project_slug}/v1/realtime"},
      {"GET", "/{project_slug}/v1/rpc"},
      {"GET", "/v1/runtime-monitor/connect"},
      {"POST", "/{project_slug}/v1/audio/transcriptions"},
  };
  return routes;
}

// The two enrollment routes look the App and the deployment up before they read the token, so a
// missing one is 404 whoever asks: with a token, they meet the database first.
bool looks_up_before_the_token(const RouteEntry& route) {
  return route.pattern.ends_with("/agent-gateway-enrollments") && route.pattern.starts_with("/v1/apps/");
}

// A refusal of the framework's readers (path, query, WebSocket upgrade, body), which come before
// the guard on some routes: a client error in plain text, never a lookup's 404.
bool is_reader_refusal(const net::HttpResponse& answer) {
  const auto type = answer.headers.get("content-type");
  return (answer.status == 400 || answer.status == 415 || answer.status == 422) && type &&
         type->starts_with("text/plain");
}

// A plausible value of a path parameter: ids are UUIDs, the rest slugs.
std::string filled(std::string_view pattern) {
  std::string out;
  std::size_t at = 0;
  while (at < pattern.size()) {
    const std::size_t open = pattern.find('{', at);
    if (open == std::string_view::npos) {
      out.append(pattern.substr(at));
      break;
    }
    out.append(pattern.substr(at, open - at));
    const std::size_t close = pattern.find('}', open);
    std::string_view name = pattern.substr(open + 1, close - open - 1);
    if (name.starts_with('*')) name.remove_prefix(1);
    if (name == "id" || name.ends_with("_id") || name == "deployment") {
      out += "3f0c8a52-6f1e-4d4b-9a7e-0d6f2b1c9e44";
    } else if (name == "version") {
      out += "1";
    } else {
      out += "no-such-" + std::string(name == "project_slug" ? "app" : name);
    }
    at = close + 1;
  }
  return out;
}

constexpr std::string_view kAdminKey = "route-credentials-admin-key-0123456789";

// A Server state with the admin key and a credential signer, over a database with nothing in it.
AppState credentialed_state(wexo::testing::TestIo& io, const wexo::testing::TempDir& dir) {
  ServerConfig config;
  config.admin_key = std::string(kAdminKey);
  config.access_token_authority_configured = true;  // else the guest routes refuse every caller alike
  AppState state = wexo::testing::open_test_state(io, dir, std::move(config));
  state.deployment_authority.credential_signer = std::make_shared<const auth::DeploymentCredentialSigner>(
      auth::derive_credential_signing_key(kAdminKey, "dep_route_credentials"));
  return state;
}

class RouteCredentials : public ::testing::Test {
 protected:
  RouteCredentials() : state_(credentialed_state(io_, dir_)), router_(build_router(state_)) {}
  ~RouteCredentials() override { state_.database.close(); }

  std::string credential(std::vector<auth::DeploymentOperation> operations) const {
    const auto issued = auth::issue_deployment_credential(*state_.deployment_authority.credential_signer,
                                                          auth::DeploymentClaims{"someone", "issuer", operations},
                                                          std::chrono::system_clock::now());
    if (!issued) throw std::runtime_error("credential: " + issued.error().debug());
    return "Bearer " + issued->credential;
  }

  // Without a body, or with the head of one `declared` long. A GET asks for a WebSocket upgrade, so
  // that the sockets reach their guards.
  net::HttpRequest request(const RouteEntry& route, const std::optional<std::string>& authorization,
                           std::size_t declared = 0) const {
    net::HttpRequest out{
        .method = std::string(route.method), .target = filled(route.pattern), .headers = {}, .body = {}};
    out.headers.set("content-type", route.head_check ? "multipart/form-data; boundary=x" : "application/json");
    if (authorization) out.headers.set("authorization", *authorization);
    if (declared != 0) out.headers.set("content-length", std::to_string(declared));
    if (route.method == "GET") {
      out.headers.set("connection", "Upgrade");
      out.headers.set("upgrade", "websocket");
      out.headers.set("sec-websocket-version", "13");
      out.headers.set("sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ==");
    }
    return out;
  }

  wexo::testing::TestIo io_;
  wexo::testing::TempDir dir_;
  AppState state_;
  Router router_;
};

TEST_F(RouteCredentials, EveryGuardedRouteRefusesAMissingOrJunkCredentialBeforeAnyLookup) {
  const std::vector<RouteEntry> routes = router_.routes();
  ASSERT_EQ(routes.size(), router_.method_route_count());
  state_.database.close();  // every lookup now fails: a route that looks before its guard is a fault
  std::vector<std::string> faults;
  std::size_t guarded = 0;
  for (const RouteEntry& route : routes) {
    const std::string name = fmt::format("{} {}", route.method, route.pattern);
    const std::pair<std::string, std::string> key{std::string(route.method), std::string(route.pattern)};
    const bool listed_public = public_routes().contains(key);
    const bool own_token = route.credential == Credential::bearer;
    if (route.credential == Credential::none) {
      if (!listed_public) faults.push_back(name + ": no credential, and not a public route");
      continue;
    }
    if (listed_public) faults.push_back(name + ": a public route that takes a credential");
    if (own_token != own_token_routes().contains(key)) {
      faults.push_back(name + (own_token ? ": no guard named (Credential::bearer), and not a route that reads its "
                                           "token its own way"
                                         : ": listed as reading its token its own way, and labelled"));
    }
    ++guarded;
    const std::optional<std::string> tokens[] = {std::nullopt, "Bearer junk"};
    for (const std::optional<std::string>& token : tokens) {
      const std::string who = token ? "a junk token" : "no credential";
      const auto refused = [&](const net::HttpResponse& answer) {
        if (answer.status == 401) return true;
        if (!token) return false;
        return answer.status == 403 ||
               (answer.status == 400 && answer.body.find("INVALID_REQUEST") != std::string::npos);
      };
      const net::HttpResponse answer = io_.run(router_.dispatch(request(route, token), "id"));
      const bool first_lookup = token && looks_up_before_the_token(route) && answer.status >= 500;
      if (!refused(answer) && !is_reader_refusal(answer) && !first_lookup) {
        faults.push_back(fmt::format("{}, {}: {} {:.120}", name, who, answer.status, answer.body));
      }
      // A body too long to read unchecked is refused from its head, whatever it holds.
      std::optional<net::HttpResponse> early =
          io_.run(router_.check_head(request(route, token, kUncheckedBodyBytes + 1), "id"));
      if (early ? !refused(*early) : !(token && own_token)) {
        faults.push_back(fmt::format("{}, {}, large body: {}", name, who,
                                     early ? std::to_string(early->status) + " " + early->body : "let go on"));
      }
    }
  }
  EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
  EXPECT_EQ(guarded + public_routes().size(), routes.size());
}

// The App operator routes ask a credential for the operation of their label before they look the
// App up: a read-only credential is refused on a route labelled for writing, from the head and
// from the handler (unless the framework's readers refuse the request first), and goes on to the
// App's lookup (here a database fault) on one labelled for reading.
TEST_F(RouteCredentials, TheAppOperatorRoutesAskTheOperationOfTheirLabel) {
  const std::string read_only = credential({auth::DeploymentOperation::project_read});
  state_.database.close();
  std::vector<std::string> faults;
  std::size_t seen = 0;
  for (const RouteEntry& route : router_.routes()) {
    const bool writes =
        route.credential == Credential::app_operator || route.credential == Credential::app_operator_by_id;
    const bool reads = route.credential == Credential::app_reader || route.credential == Credential::app_reader_by_id;
    if (!writes && !reads) continue;
    ++seen;
    const std::string name = fmt::format("{} {} ({})", route.method, route.pattern, writes ? "write" : "read");
    const net::HttpResponse answer = io_.run(router_.dispatch(request(route, read_only), "id"));
    if (!is_reader_refusal(answer) && (writes ? answer.status != 403 : answer.status < 500)) {
      faults.push_back(fmt::format("{}: {} {:.120}", name, answer.status, answer.body));
    }
    std::optional<net::HttpResponse> early =
        io_.run(router_.check_head(request(route, read_only, kUncheckedBodyBytes + 1), "id"));
    if (writes ? !early || early->status != 403 : early.has_value()) {
      faults.push_back(fmt::format("{}, large body: {}", name, early ? std::to_string(early->status) : "let go on"));
    }
  }
  EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
  EXPECT_GT(seen, 50u);
}

TEST_F(RouteCredentials, EveryPublicRouteAnswersWithoutACredential) {
  std::set<std::pair<std::string, std::string>> unseen = public_routes();
  for (const RouteEntry& route : router_.routes()) {
    if (!unseen.erase({std::string(route.method), std::string(route.pattern)})) continue;
    SCOPED_TRACE(fmt::format("{} {}", route.method, route.pattern));
    EXPECT_EQ(route.credential, Credential::none);
    const net::HttpResponse answer = io_.run(router_.dispatch(request(route, std::nullopt), "id"));
    EXPECT_NE(answer.status, 401) << answer.body;
    EXPECT_LT(answer.status, 500) << answer.body;
  }
  EXPECT_TRUE(unseen.empty()) << "listed, and no route of the table: " << unseen.begin()->second;
}

}  // namespace route_credentials_test
}  // namespace wexo::server::router
