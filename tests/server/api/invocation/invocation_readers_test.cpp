// The small readers of an admitted profile: the request timeout, the capability's gateway, the tool
// list, the span's model parameters and the trace status of an error.

#include <gtest/gtest.h>

#include "common/json/writer.hpp"
#include "server/api/invocation/invocation_admission.hpp"
#include "server/api/invocation/invocation_trace.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::server::api {
namespace invocation_readers_test {

using std::chrono::milliseconds;
using wexo::testing::json_text;

// Table tests of readers that need no database or io: they take parsed JSON, a profile row, an
// error or a time point and return a plain value. Malformed settings or config are not an error to
// them but give the fallback, an empty optional or false. The JSON tables put the row's text in
// the trace, so a failure names its input.
TEST(RequestTimeoutFromSettings, ClampsNonNegativeIntegersAndFallsBackOtherwise) {
  const milliseconds fallback{30000};
  struct Case {
    std::string_view settings;
    milliseconds expected;
  };
  // The range is 500 to 120000: 0 and 100 rise to 500, 999999 drops to 120000.
  // 18446744073709551615 is the largest unsigned 64-bit value; read as signed it would turn
  // negative and give the fallback instead of the upper limit. 1000.0 is whole but stored as a
  // float, so it falls back.
  const Case cases[] = {
      {R"({"requestTimeoutMs":100})", milliseconds(500)},
      {R"({"requestTimeoutMs":0})", milliseconds(500)},
      {R"({"requestTimeoutMs":999999})", milliseconds(120000)},
      {R"({"requestTimeoutMs":30000})", milliseconds(30000)},
      {R"({"requestTimeoutMs":18446744073709551615})", milliseconds(120000)},
      {R"({"requestTimeoutMs":-5})", fallback},
      {R"({"requestTimeoutMs":2.5})", fallback},
      {R"({"requestTimeoutMs":1000.0})", fallback},
      {R"({"requestTimeoutMs":"1000"})", fallback},
      {R"({"requestTimeoutMs":null})", fallback},
      {R"({})", fallback},
      {R"([1000])", fallback},
      {"null", fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(request_timeout_from_settings(json_text(c.settings), fallback), c.expected);
  }
}

TEST(CapabilityGatewayId, TheConfigDecidesWhenItHasTheMemberElseTheSource) {
  struct Case {
    std::string_view config;
    std::string_view source;
    std::optional<std::string> expected;
  };
  // Presence decides, not validity: a blank, numeric or null gatewayId in the config gives no
  // gateway and never falls through to the source. A config that is null or an array has no
  // members, so the source is used. Ids are trimmed; the \t stays an escape in the raw string and
  // becomes a tab when the JSON is parsed.
  const Case cases[] = {
      {R"({"gatewayId":" gw-1 "})", R"({"gatewayId":"gw-2"})", "gw-1"},
      {R"({"gatewayId":"  "})", R"({"gatewayId":"gw-2"})", std::nullopt},
      {R"({"gatewayId":7})", R"({"gatewayId":"gw-2"})", std::nullopt},
      {R"({"gatewayId":null})", R"({"gatewayId":"gw-2"})", std::nullopt},
      {R"({})", R"({"gatewayId":" gw-2\t"})", "gw-2"},
      {"null", R"({"gatewayId":"gw-2"})", "gw-2"},
      {"[]", R"({"gatewayId":"gw-2"})", "gw-2"},
      {R"({})", R"({})", std::nullopt},
      {R"({})", R"({"gatewayId":""})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config) + " / " + std::string(c.source));
    db::ResolvedProfileCapabilityRow profile;
    profile.capability_config = json_text(c.config);
    profile.source = json_text(c.source);
    EXPECT_EQ(capability_gateway_id(profile), c.expected);
  }
}

TEST(ConfigListsTool, NamesAsStringsOrObjectNamesExactly) {
  struct Case {
    std::string_view config;
    bool listed;
  };
  // Every row is asked for "search". tools must be an array, so an object with a matching name
  // does not count, and entries such as 7 and null are passed over.
  const Case cases[] = {
      {R"({"tools":["search","fetch"]})", true},
      {R"({"tools":[{"name":"search"}]})", true},
      {R"({"tools":[]})", false},
      {R"({"tools":{"name":"search"}})", false},
      {R"({"tools":["Search"]})", false},
      {R"({"tools":[{"name":"SEARCH"},7,null]})", false},
      {R"({})", false},
      {"null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(config_lists_tool(json_text(c.config), "search"), c.listed);
  }
}

// A profile test does not record these statuses: the busy gateway that is "rejected" here is
// stored as "failed" in the ProfilePreview tests.
TEST(TraceStatusForError, MapsUnavailableRejectedTimedOutElseFailed) {
  EXPECT_EQ(trace_status_for_error(ApiError::agent_gateway_unavailable()), "unavailable");
  EXPECT_EQ(trace_status_for_error(ApiError::agent_deployment_unavailable()), "unavailable");
  EXPECT_EQ(trace_status_for_error(ApiError::backpressure()), "rejected");
  EXPECT_EQ(trace_status_for_error(ApiError::timeout()), "timed_out");
  EXPECT_EQ(trace_status_for_error(ApiError::provider("x")), "failed");
  EXPECT_EQ(trace_status_for_error(ApiError::internal()), "failed");
  EXPECT_EQ(trace_status_for_error(ApiError::invalid("x")), "failed");
}

TEST(ElapsedMilliseconds, WholeMillisecondsNeverNegative) {
  // The function reads the clock again after this line, so the past case can only be bounded from
  // below, while a start one hour ahead must give exactly 0.
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(elapsed_ms_since(now + std::chrono::hours(1)), 0);
  EXPECT_GE(elapsed_ms_since(now - std::chrono::milliseconds(1500)), 1500);
}

}  // namespace invocation_readers_test
}  // namespace wexo::server::api
