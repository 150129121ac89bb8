// The pieces shared by the control API's callers: joining the Server address and a path, the
// Dashboard address check, retry classes of refused uploads, the observation acknowledgement.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/control/control_url.hpp"
#include "tests/support/table_resolver.hpp"

namespace wexo::control {
namespace control_url_test {

// Feeds literal inputs to the helpers declared in control_url.hpp and compares the outcomes with
// exact text or a yes/no class. The two URL tests walk tables in which one string column decides
// what a row must yield: a URL, an error text, or an empty string for refusal. The address tests
// share one host resolver built from a table, which the join helpers take as an argument. The
// three texts below are matched word for word, so rewording a message in the code under test has
// to be mirrored here.
constexpr const char* kRemote =
    "Remote Wexo Server addresses must use https so agent gateway credentials are encrypted";
constexpr const char* kCredentials = "Wexo Server address must not include credentials, a query, or a fragment";
constexpr const char* kInvalid = "Wexo Server address must be a valid HTTP or HTTPS URL";

TEST(JoinServerUrl, Table) {
  const HostResolver resolver = wexo::testing::table_resolver({{"gateway-box", {"127.0.0.1"}}});
  struct Case {
    std::string address;
    std::string relative;
    std::string expected;  // the URL, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:6790", "v1/agent-gateway/runtime-config",
       "http://127.0.0.1:6790/v1/agent-gateway/runtime-config", true},
      {"http://127.0.0.1:6790/", "v1/agent-gateway/runtime-config",
       "http://127.0.0.1:6790/v1/agent-gateway/runtime-config", true},
      {"  https://10.0.0.5:8443/gw//  ", "v1/agent-gateway/runtime-config",
       "https://10.0.0.5:8443/gw/v1/agent-gateway/runtime-config", true},
      {"https://10.0.0.5/gw", "v1/agent-gateway/runtime-releases/applied",
       "https://10.0.0.5/gw/v1/agent-gateway/runtime-releases/applied", true},
      {"https://example.com//a//b/", "v1/status", "https://example.com//a//b/v1/status", true},
      {"https://example.com", "///v1/status", "https://example.com/v1/status", true},
      {"http://localhost:6790", "v1/status", "http://localhost:6790/v1/status", true},
      {"http://gateway-box:6790", "v1/status", "http://gateway-box:6790/v1/status", true},
      {"http://10.0.0.5", "v1/status", kRemote, false},
      {"http://server.example.com", "v1/status", kRemote, false},
      {"https://user@example.com", "v1/status", kCredentials, false},
      {"https://example.com/?q=1", "v1/status", kCredentials, false},
      {"https://example.com/#f", "v1/status", kCredentials, false},
      {"not a url", "v1/status", kInvalid, false},
      {"", "v1/status", kInvalid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " + " + c.relative);
    const auto joined = join_server_url(c.address, c.relative, resolver);
    // An ASSERT leaves the whole test, so rows after the first mismatch do not run; the trace
    // above names the row. Success is settled here because the next line compares one string for
    // either outcome.
    ASSERT_EQ(joined.has_value(), c.ok) << (joined ? joined->serialize() : joined.error());
    EXPECT_EQ(joined ? joined->serialize() : joined.error(), c.expected);
  }
  // The expected URL is spelled out rather than built from the constant, so a changed path
  // constant fails here. The base path "/base" must survive the join.
  const auto control = agent_gateway_control_url("https://example.com/base/", RUNTIME_RELEASE_BOOTSTRAP_PATH, resolver);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->serialize(), "https://example.com/base/v1/agent-gateway/runtime-releases/bootstrap");
}

TEST(ValidateDashboardUrl, Table) {
  struct Case {
    std::string received;
    std::string expected;  // the accepted text; empty: refused
  };
  // A bare "?" is refused although its query is empty, and so is a password without a user name.
  // Accepted rows lose every trailing slash, as in ":3000///", but keep a path such as "/app".
  const std::vector<Case> cases = {
      {"https://dash.example.com/", "https://dash.example.com"},
      {"https://dash.example.com", "https://dash.example.com"},
      {"  http://127.0.0.1:3000///  ", "http://127.0.0.1:3000"},
      {"https://example.com/app/", "https://example.com/app"},
      {"https://example.com/?tab=1", ""},
      {"https://example.com/?", ""},
      {"https://example.com/#top", ""},
      {"https://admin@example.com/", ""},
      {"https://:secret@example.com/", ""},
      {"ftp://example.com/", ""},
      {"javascript:alert(1)", ""},
      {"dashboard", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received);
    const auto accepted = validate_dashboard_url(c.received);
    if (c.expected.empty()) {
      // The streamed operand is evaluated only when the assertion fails, which is when a value
      // exists to dereference.
      ASSERT_FALSE(accepted) << *accepted;
      EXPECT_EQ(accepted.error(), "server returned an invalid Dashboard URL");
    } else {
      ASSERT_TRUE(accepted) << accepted.error();
      EXPECT_EQ(*accepted, c.expected);
    }
  }
}

TEST(UploadFailureFromStatus, RetryClasses) {
  // 599 here and 499 and 600 below mark the edges: the 5xx range is retryable as a whole, but a
  // status above it is not. 408 and 429 are the retryable exceptions among the 4xx codes tested.
  for (const int status : {408, 429, 500, 503, 599}) {
    const auto failure = upload_failure_from_status(status, "m");
    EXPECT_TRUE(failure.retryable()) << status;
    EXPECT_EQ(failure.message, "m");
  }
  for (const int status : {400, 401, 404, 409, 499, 600}) {
    EXPECT_FALSE(upload_failure_from_status(status, "m").retryable()) << status;
  }
}

TEST(EnsureTraceObservationAcknowledged, ComparesAllBytes) {
  const Uuid sent = Uuid::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0").value();
  // Differs from the sent id in the last hex digit, so a comparison that stopped before the
  // sixteenth byte would wrongly accept it.
  const Uuid last_byte_differs = Uuid::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f1").value();
  EXPECT_TRUE(ensure_trace_observation_acknowledged(sent, UploadedRuntimeTraceObservations{sent}));
  const auto other = ensure_trace_observation_acknowledged(sent, UploadedRuntimeTraceObservations{last_byte_differs});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "server acknowledged a different runtime trace observation request");
}

}  // namespace control_url_test
}  // namespace wexo::control
