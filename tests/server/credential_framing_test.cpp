// The same request, sent with a Content-Length and chunked, has the same answer: whether a route's
// guard meets the caller from the head (a body longer than 64 KiB) or after the body is read (a
// shorter one) depends on the body's length, never on its framing. Over the real HTTP server with
// the router's head check and filter, for small and large bodies, well-formed and not, across the
// kinds of credential, read-only ones among them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "server/auth/deployment_credential.hpp"
#include "server/build_router.hpp"
#include "server/db/project_rows.hpp"
#include "tests/server/router/test_state.hpp"
#include "tests/support/raw_socket.hpp"

namespace wexo::server {
namespace credential_framing_test {

using namespace std::chrono_literals;
using auth::DeploymentOperation;

// Serves both as the configured admin key and as the secret from which the credential signing key
// is derived.
constexpr std::string_view kAdminKey = "credential-framing-admin-key-0123456789";
// Piece size for chunked bodies. A large body of 80 KiB and 2 bytes goes out as five full chunks
// and one of 2 bytes.
constexpr std::size_t kChunk = 16 * 1024;

// What two framings of one request are compared by. A status of 0 means that no answer could be
// read.
struct Answer {
  int status = 0;
  std::string body;
  bool operator==(const Answer&) const = default;
};

// The status and body of the one answer on a connection the server closes after it.
Answer answer_of(const std::string& text) {
  // "HTTP/1.1 " is 9 characters long, so the status is the three digits after it. Text that does
  // not start this way leaves the status at 0. The body is everything after the first blank line,
  // just as it was received.
  Answer out;
  if (text.rfind("HTTP/1.1 ", 0) == 0) out.status = std::stoi(text.substr(9, 3));
  const auto end = text.find("\r\n\r\n");
  if (end != std::string::npos) out.body = text.substr(end + 4);
  return out;
}

class CredentialFraming : public ::testing::Test {
 protected:
  CredentialFraming() {
    ServerConfig config;
    config.admin_key = std::string(kAdminKey);
    state_.emplace(wexo::testing::open_test_state(io_, dir_, std::move(config)));
    // The signer has to be in place before build_router runs on this state. credential() signs
    // with this same object, so the tokens it makes are ones the Server can verify.
    state_->deployment_authority.credential_signer = std::make_shared<const auth::DeploymentCredentialSigner>(
        auth::derive_credential_signing_key(kAdminKey, "dep_credential_framing"));
    // The slug framed and the owner "owner" are what the routes and callers in the tests refer to;
    // renaming either here turns the expected answers into others.
    db::NewProject app{.id = Uuid::new_v4(), .owner_user_id = "owner", .slug = "framed", .name = "Framed"};
    auto created = io_.run(state_->database.create_project(std::move(app)));
    // Throwing from the constructor makes the test fail at once, rather than run on against an App
    // that does not exist.
    if (!created) throw std::runtime_error("App: " + created.error().debug());
    // The head check, the head filter and the service share one router, so the decision taken from
    // the head and the one taken after the body follow the same routes and guards.
    auto router = std::make_shared<const router::Router>(build_router(*state_));
    net::HttpServerOptions options;
    options.head_check = router::router_head_check(router);
    options.head_filter = router::router_head_filter(router);
    running_.emplace(wexo::testing::start_server(io_, router::router_service(router), std::move(options)));
  }
  ~CredentialFraming() override {
    // The server is stopped and given up to 5s to finish before the database it uses is closed.
    running_->server.shutdown();
    running_->served.wait_for(5s);
    state_->database.close();
  }

  // Makes the whole Authorization value for a subject with the given operations. It takes effect
  // from the current time, and a failure to issue throws instead of sending an empty credential.
  std::string credential(const std::string& subject, std::vector<DeploymentOperation> operations) const {
    const auto issued = auth::issue_deployment_credential(*state_->deployment_authority.credential_signer,
                                                          auth::DeploymentClaims{subject, "issuer", operations},
                                                          std::chrono::system_clock::now());
    if (!issued) throw std::runtime_error("credential: " + issued.error().debug());
    return "Bearer " + issued->credential;
  }

  Answer send(const std::string& method, const std::string& path, const std::string& authorization,
              const std::string& body, bool chunked) {
    // Apart from the framing header, both forms send the same head. Connection: close matters
    // because the answer is read until the server closes the connection; a connection kept open
    // would hold each call up to its 20s limit.
    std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n", method, path);
    text += "Content-Type: application/json\r\n";
    if (!authorization.empty()) text += "Authorization: " + authorization + "\r\n";
    if (chunked) {
      text += "Transfer-Encoding: chunked\r\n\r\n";
      // Each chunk is preceded by its size in hexadecimal, so a full one of 16384 bytes starts
      // with 4000. An empty body would skip the loop and send just the closing zero chunk, which
      // the server needs to know the body has ended.
      for (std::size_t at = 0; at < body.size(); at += kChunk) {
        const std::string_view part = std::string_view(body).substr(at, kChunk);
        text += fmt::format("{:x}\r\n{}\r\n", part.size(), part);
      }
      text += "0\r\n\r\n";
    } else {
      text += fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
    }
    wexo::testing::RawConnection connection = wexo::testing::RawConnection::connect(running_->port());
    // A failed send comes back as status 0, which the test's check on the declared answer then
    // reports.
    if (!connection.send_all(text)) return {};
    std::string read;
    connection.wait_closed(20s, &read);
    return answer_of(read);
  }

  wexo::testing::TestIo io_;
  wexo::testing::TempDir dir_;
  std::optional<AppState> state_;
  std::optional<wexo::testing::RunningServer> running_;
};

TEST_F(CredentialFraming, ARequestHasOneAnswerWhateverItsFraming) {
  struct Route {
    std::string method;
    std::string path;
  };
  const std::vector<Route> routes = {
      {"POST", "/v1/apps/framed/runtime-releases"},  // the App's operator, for writing
      {"GET", "/v1/apps/framed/api-keys"},           // the App's operator, for reading
      {"GET", "/v1/apps/" + Uuid::new_v4().to_string()},
      {"POST", "/v1/apps"},                     // an operator
      {"POST", "/framed/v1/chat/completions"},  // a project key
      {"GET", "/v1/apps/framed/traces"},        // trace access
  };
  struct Caller {
    std::string name;
    std::string authorization;
  };
  // The callers range from no credential, through ones that cannot be recognised, to valid ones
  // that differ in owner or in what they may do, so a guard can refuse for different reasons.
  const std::vector<Caller> callers = {
      {"no credential", ""},
      {"a junk token", "Bearer junk"},
      {"an unknown key", "Bearer wexo_pk_" + std::string(64, 'a')},
      {"the admin key", "Bearer " + std::string(kAdminKey)},
      {"the owner, writing", credential("owner", {DeploymentOperation::project_write})},
      {"the owner, read-only", credential("owner", {DeploymentOperation::project_read})},
      {"another owner", credential("someone else", {DeploymentOperation::project_write})},
  };
  // 80 KiB, safely past the 64 KiB at which the guard moves ahead of the body. Spaces are used
  // because JSON allows them after a value: "{}" stays well-formed and "{" stays malformed, so
  // only the length changes.
  const std::string padding((64 + 16) * 1024, ' ');
  struct Body {
    std::string name;
    std::string text;
  };
  const std::vector<Body> bodies = {
      {"small, well-formed", "{}"},
      {"small, malformed", "{"},
      {"large, well-formed", "{}" + padding},
      {"large, malformed", "{" + padding},
  };
  // Differences are collected and reported together, since the pattern across routes, callers and
  // bodies says more than the first mismatch. 6 routes x 7 callers x 4 bodies make 168 cases, each
  // sent twice.
  std::vector<std::string> differing;
  std::size_t cases = 0;
  for (const Route& route : routes) {
    for (const Caller& caller : callers) {
      for (const Body& body : bodies) {
        ++cases;
        const Answer declared = send(route.method, route.path, caller.authorization, body.text, false);
        const Answer chunked = send(route.method, route.path, caller.authorization, body.text, true);
        // Two unreadable answers would compare equal, so having an answer at all is checked
        // separately.
        EXPECT_NE(declared.status, 0) << route.method << " " << route.path << ", " << caller.name;
        if (declared != chunked) {
          // The chunked answer's body is cut to 100 characters to keep the report readable.
          differing.push_back(fmt::format("{} {}, {}, {} body: Content-Length {}, chunked {} {:.100}", route.method,
                                          route.path, caller.name, body.name, declared.status, chunked.status,
                                          chunked.body));
        }
      }
    }
  }
  EXPECT_TRUE(differing.empty()) << differing.size() << " of " << cases << " requests differ by framing:\n"
                                 << fmt::format("{}", fmt::join(differing, "\n"));
}

// The answers themselves, where the framing changed them: a small body's fault is answered before
// the guard, a large body meets the guard first; a read-only credential reads with any body.
TEST_F(CredentialFraming, ASmallBodyIsReadBeforeTheGuardAndALargeOneMeetsItFirst) {
  const std::string read_only = credential("owner", {DeploymentOperation::project_read});
  const std::string large = "{}" + std::string(80 * 1024, ' ');
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
    // Each pair below changes only the length and shows the order of the two steps: the small
    // broken body gives 400 although the caller has no credential, while the large one, just as
    // broken, gives 401.
    EXPECT_EQ(send("POST", "/v1/apps", "", "{", chunked).status, 400);
    EXPECT_EQ(send("POST", "/v1/apps", "", "{" + large, chunked).status, 401);
    EXPECT_EQ(send("POST", "/v1/apps/framed/runtime-releases", "Bearer junk", "{", chunked).status, 400);
    EXPECT_EQ(send("POST", "/v1/apps/framed/runtime-releases", "Bearer junk", large, chunked).status, 401);
    // A large body with a credential that is valid but may not write gives 403, where the junk
    // token above gave 401: the guard knows this caller and refuses the operation.
    EXPECT_EQ(send("POST", "/v1/apps/framed/runtime-releases", read_only, large, chunked).status, 403);
    // Reading the keys does not depend on the body, so even a malformed one leaves the answer at
    // 200.
    EXPECT_EQ(send("GET", "/v1/apps/framed/api-keys", read_only, "{", chunked).status, 200);
    EXPECT_EQ(send("GET", "/v1/apps/framed/api-keys", read_only, large, chunked).status, 200);
  }
}

}  // namespace credential_framing_test
}  // namespace wexo::server
