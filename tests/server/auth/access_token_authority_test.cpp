// The access-token authority client against a loopback fake authority, the reply rules, and the
// deployment authority built from the settings.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "server/auth/deployment_authority.hpp"
#include "server/auth/remote_access_token_authority.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/running_server.hpp"

namespace wexo::server::auth {
namespace access_token_authority_test {

namespace asio = boost::asio;
using Op = DeploymentOperation;
using wexo::testing::start_server;
using wexo::testing::TestIo;

// Drives the access-token authority client over real loopback HTTP and checks how replies and
// transport failures become claims or error kinds. A test scripts a reply in FakeAuthority, calls
// authorize, which blocks until the client's coroutine finishes, and then looks at the claims or
// at the requests recorded. The scripted reply stays in force until it is replaced, so it has to
// be set before the call it is meant for. The last two tests go through
// build_access_token_authority to see what is built with and without settings.
constexpr std::string_view kDeploymentId = "dep_test_deployment";
constexpr std::chrono::milliseconds kTimeout{30'000};

// A fake authority answering every request with one scripted reply and recording what it received.
class FakeAuthority {
 public:
  // The handler runs on the server's side while the test changes the reply or reads the requests,
  // so both are guarded by mutex_. The lock is not held across a suspension, because the handler
  // has no co_await. The handler captures this, so the object has to stay where it was built.
  explicit FakeAuthority(TestIo& io)
      : running_(start_server(io, [this](net::HttpRequest request) -> asio::awaitable<net::HttpResponse> {
          std::lock_guard lock(mutex_);
          requests_.push_back(std::move(request));
          co_return reply_;
        })) {}

  void reply(int status, std::string body) {
    std::lock_guard lock(mutex_);
    reply_ = net::HttpResponse::json(status, std::move(body));
  }
  // Returns a copy, so the test can inspect it without holding the lock.
  std::vector<net::HttpRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string url(std::string_view path = "/authorize") const { return running_.url(path); }

 private:
  std::mutex mutex_;
  net::HttpResponse reply_ = net::HttpResponse::json(200, std::string("{}"));
  std::vector<net::HttpRequest> requests_;
  // Declared last so that it is built after the mutex, reply and request list its handler uses,
  // and destroyed before them. Moving it up would let a request reach members that do not exist
  // yet or are already gone.
  wexo::testing::RunningServer running_;
};

Result<DeploymentClaims, ApiError> authorize(TestIo& io, const AccessTokenAuthority& authority, std::string token,
                                             Op operation) {
  return io.run(authority.authorize(std::move(token), operation));
}

// ASSERT leaves this helper and not the calling test, so the caller goes on after a failure.
// Callers in a loop set a SCOPED_TRACE to show which case failed.
void expect_error(const Result<DeploymentClaims, ApiError>& result, ApiError::Kind kind) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), kind) << result.error().debug();
}

TEST(RemoteAccessTokenAuthority, SendsTheTokenAndTheRequestedAction) {
  TestIo io;
  FakeAuthority fake(io);
  fake.reply(200,
             "{\"subject\":\" user-1 \",\"issuer\":\"https://issuer\",\"isAuthorized\":true,"
             "\"allowedOperations\":[\"project:write\",\"project:admin\",\"project:write\"],\"other\":[1]}");
  // The query string in the URL is there to show that it reaches the authority unchanged as part
  // of the request target.
  RemoteAccessTokenAuthority authority(io.executor(), fake.url("/authorize?x=1"), std::string(kDeploymentId), kTimeout);
  auto claims = authorize(io, authority, "access-token", Op::project_read);
  ASSERT_TRUE(claims) << claims.error().debug();
  // The subject is trimmed, the unknown "project:admin" is dropped, and the repeated
  // "project:write" is kept twice in its original order. The claims hold what the authority
  // listed, even though the action asked for, project:read, is not in it.
  EXPECT_EQ(*claims, (DeploymentClaims{"user-1", "https://issuer", {Op::project_write, Op::project_write}}));

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/authorize?x=1");
  EXPECT_EQ(request.headers.get("authorization"), "Bearer access-token");
  EXPECT_EQ(request.headers.get("content-type"), "application/json");
  // Compared as text, so the key order and the absence of white space count as well as the values.
  EXPECT_EQ(request.body, "{\"deploymentId\":\"dep_test_deployment\",\"action\":\"project:read\"}");
}

TEST(RemoteAccessTokenAuthority, MapsTheReply) {
  TestIo io;
  FakeAuthority fake(io);
  RemoteAccessTokenAuthority authority(io.executor(), fake.url(), std::string(kDeploymentId), kTimeout);
  struct Case {
    std::string name;
    int status;
    std::string body;
    // Empty means the reply is accepted, with subject "u", the fallback issuer and no operations.
    std::optional<ApiError::Kind> error;
  };
  using K = ApiError::Kind;
  // The status is judged before the body: a 401 is Unauthorized even with a body that would
  // authorise. Within a 2xx reply, isAuthorized false gives Forbidden without needing a subject,
  // while a reply that breaks the format means the authority is unavailable. So Forbidden stands
  // for a clear refusal, and a malformed answer is not mistaken for one.
  const std::vector<Case> cases = {
      {"not authorised, no subject", 200, "{\"isAuthorized\":false}", K::Forbidden},
      {"authorised without subject", 200, "{\"isAuthorized\":true}", K::DeploymentAuthorityUnavailable},
      {"null subject", 200, "{\"subject\":null,\"isAuthorized\":true}", K::DeploymentAuthorityUnavailable},
      {"blank subject", 200, "{\"subject\":\"   \",\"isAuthorized\":true}", K::DeploymentAuthorityUnavailable},
      {"subject of 513 bytes", 200, "{\"subject\":\"" + std::string(513, 's') + "\",\"isAuthorized\":true}",
       K::DeploymentAuthorityUnavailable},
      {"isAuthorized missing", 200, "{\"subject\":\"u\"}", K::DeploymentAuthorityUnavailable},
      {"isAuthorized null", 200, "{\"subject\":\"u\",\"isAuthorized\":null}", K::DeploymentAuthorityUnavailable},
      {"allowedOperations null", 200, "{\"subject\":\"u\",\"isAuthorized\":true,\"allowedOperations\":null}",
       K::DeploymentAuthorityUnavailable},
      {"repeated key", 200, "{\"subject\":\"u\",\"isAuthorized\":true,\"isAuthorized\":true}",
       K::DeploymentAuthorityUnavailable},
      {"trailing characters", 200, "{\"subject\":\"u\",\"isAuthorized\":true} x", K::DeploymentAuthorityUnavailable},
      {"not JSON", 200, "<html>", K::DeploymentAuthorityUnavailable},
      {"trailing white space", 200, "{\"subject\":\"u\",\"isAuthorized\":true} \n", std::nullopt},
      {"other 2xx", 202, "{\"subject\":\"u\",\"isAuthorized\":true}", std::nullopt},
      {"401", 401, "{\"subject\":\"u\",\"isAuthorized\":true}", K::Unauthorized},
      {"403", 403, "{}", K::Forbidden},
      {"404", 404, "{}", K::DeploymentAuthorityUnavailable},
      {"500", 500, "{}", K::DeploymentAuthorityUnavailable},
      {"302", 302, "{}", K::DeploymentAuthorityUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reply(c.status, c.body);
    auto result = authorize(io, authority, "token", Op::deployment_read);
    if (c.error) {
      expect_error(result, *c.error);
    } else {
      ASSERT_TRUE(result) << result.error().debug();
      // None of the accepted bodies names an issuer or operations, so the issuer falls back to a
      // fixed name and the operations stay empty.
      EXPECT_EQ(*result, (DeploymentClaims{"u", "access-token-authority", {}}));
    }
  }
}

// A bad issuer is milder than a bad subject: the reply is still accepted, and a fixed name takes
// the issuer's place.
TEST(RemoteAccessTokenAuthority, AnUnusableIssuerIsReplaced) {
  TestIo io;
  FakeAuthority fake(io);
  RemoteAccessTokenAuthority authority(io.executor(), fake.url(), std::string(kDeploymentId), kTimeout);
  struct Case {
    std::string name;
    // Raw JSON text that starts with its own comma, because it is inserted just before the closing
    // brace. An empty string leaves the key out altogether.
    std::string issuer_member;
    std::string issuer;
  };
  // In the line feed case the C++ literal puts a backslash and an n into the JSON, and the parser
  // turns them into a real line feed. A raw line feed would make the whole reply invalid JSON and
  // test something else.
  const std::vector<Case> cases = {
      {"absent", "", "access-token-authority"},
      {"null", ",\"issuer\":null", "access-token-authority"},
      {"blank", ",\"issuer\":\" \"", "access-token-authority"},
      {"600 characters", ",\"issuer\":\"" + std::string(600, 'i') + "\"", "access-token-authority"},
      {"line feed", ",\"issuer\":\"iss\\nuer\"", "access-token-authority"},
      {"trimmed", ",\"issuer\":\"  iss \"", "iss"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reply(200, "{\"subject\":\"u\",\"isAuthorized\":true" + c.issuer_member + "}");
    auto result = authorize(io, authority, "token", Op::project_write);
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->issuer, c.issuer);
  }
}

TEST(RemoteAccessTokenAuthority, TransportFailuresMeanUnavailable) {
  TestIo io;
  // A reply slower than the request timeout.
  wexo::testing::RawServer silent([](wexo::testing::RawConnection& connection) {
    connection.read_until("\r\n\r\n");
    connection.wait_closed(std::chrono::seconds(10));
  });
  // The server holds the connection for up to 10 seconds without answering, while the client gives
  // up after 300 ms. The 5 second bound below lies between the two, so it shows that the client's
  // timeout ended the wait and not the server closing.
  RemoteAccessTokenAuthority slow(io.executor(), silent.url("http", "/authorize"), std::string(kDeploymentId),
                                  std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  expect_error(authorize(io, slow, "token", Op::project_read), ApiError::Kind::DeploymentAuthorityUnavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // An invalid URL, and a port where nothing listens.
  RemoteAccessTokenAuthority invalid(io.executor(), "not a url", std::string(kDeploymentId), kTimeout);
  expect_error(authorize(io, invalid, "token", Op::project_read), ApiError::Kind::DeploymentAuthorityUnavailable);
  std::string closed_url;
  {
    // Starts a server just to learn a port that was free, then destroys it at the end of the
    // scope. The URL is copied out first and afterwards points to a port with no listener. The
    // server has its own TestIo, which outlives it because locals are destroyed in reverse order.
    TestIo other;
    FakeAuthority gone(other);
    closed_url = gone.url();
  }
  RemoteAccessTokenAuthority refused(io.executor(), closed_url, std::string(kDeploymentId), kTimeout);
  expect_error(authorize(io, refused, "token", Op::project_read), ApiError::Kind::DeploymentAuthorityUnavailable);
  // A token that cannot travel in a header is never sent.
  FakeAuthority fake(io);
  RemoteAccessTokenAuthority authority(io.executor(), fake.url(), std::string(kDeploymentId), kTimeout);
  // A carriage return and line feed would end the Authorization header early. The empty request
  // list shows that the client stops before sending, and does not merely report an error
  // afterwards.
  expect_error(authorize(io, authority, "tok\r\nen", Op::project_read), ApiError::Kind::DeploymentAuthorityUnavailable);
  EXPECT_TRUE(fake.requests().empty());
}

// Without settings there is still an authority object, so callers need no null check for it, but
// it refuses with Forbidden. The signer is null, so no credentials can be signed, while the admin
// key works as usual.
TEST(DeploymentAuthority, WithoutSettingsEverythingIsForbidden) {
  TestIo io;
  const auto built = build_access_token_authority(io.executor(), "admin-key", std::nullopt, kTimeout);
  ASSERT_NE(built.admin_key, nullptr);
  EXPECT_TRUE(built.admin_key->matches("admin-key"));
  // Has the same length as the right key and differs in its last character, so a comparison of
  // length or of a prefix would not pass.
  EXPECT_FALSE(built.admin_key->matches("admin-kez"));
  EXPECT_EQ(built.credential_signer, nullptr);
  ASSERT_NE(built.access_token_authority, nullptr);
  expect_error(authorize(io, *built.access_token_authority, "token", Op::project_read), ApiError::Kind::Forbidden);
}

TEST(DeploymentAuthority, WithSettingsAsksTheAuthorityAndSigns) {
  TestIo io;
  FakeAuthority fake(io);
  fake.reply(200, "{\"subject\":\"u\",\"isAuthorized\":true,\"allowedOperations\":[\"project:read\"]}");
  const auto built = build_access_token_authority(
      io.executor(), "admin-key", AccessTokenAuthoritySettings{fake.url(), std::string(kDeploymentId)}, kTimeout);
  ASSERT_NE(built.credential_signer, nullptr);
  EXPECT_EQ(built.credential_signer->deployment_id, kDeploymentId);
  // The expected key is derived with the unrelated deployment id "x", which works because the id
  // is stored beside the key and does not enter it.
  EXPECT_EQ(built.credential_signer->key, derive_credential_signing_key("admin-key", "x").key);
  auto claims = authorize(io, *built.access_token_authority, "token", Op::project_read);
  ASSERT_TRUE(claims) << claims.error().debug();
  EXPECT_EQ(claims->operations, (std::vector<DeploymentOperation>{Op::project_read}));
  // One authorize call makes one request, and building the authority makes none.
  EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace access_token_authority_test
}  // namespace wexo::server::auth
