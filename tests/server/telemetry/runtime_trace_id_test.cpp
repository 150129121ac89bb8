// The derived ids of runtime traces and of telemetry gap observations.
#include <gtest/gtest.h>

#include <string>

#include "server/telemetry/runtime_trace_id.hpp"
#include "server/telemetry/trace_observation_ingestion.hpp"

namespace wexo::server::telemetry {
namespace runtime_trace_id_test {

TEST(RuntimeTraceId, KindsDifferAndIdsAreVersionFiveWithTheRfcVariant) {
  // Fixed for good: stored runtime traces are found again by these ids.
  EXPECT_EQ(runtime_trace_id("request", "gw-1", "trace-1").to_string(), "dc9801d2-892c-5e83-8409-030058cd23fc");
  for (const auto& [scope, key] : {std::pair{"gw-1", "trace-1"}, std::pair{"gateway", "t.2:x"}, std::pair{"", ""}}) {
    const std::string request = runtime_trace_id("request", scope, key).to_string();
    const std::string trace = runtime_trace_id("trace", scope, key).to_string();
    EXPECT_NE(request, trace) << scope;
    for (const std::string& id : {request, trace}) {
      ASSERT_EQ(id.size(), 36u);
      EXPECT_EQ(id[14], '5') << id;
      EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    }
    EXPECT_EQ(runtime_trace_id("request", scope, key).to_string(), request);
  }
  // The separators keep the parts apart.
  EXPECT_NE(runtime_trace_id("request", "gw-1", "trace-1"), runtime_trace_id("request", "gw-1t", "race-1"));
  EXPECT_NE(runtime_trace_id("request", "gw-1", "trace-1"), runtime_trace_id("request", "gw-2", "trace-1"));
}

TEST(TelemetryGapObservationId, MasksTheRequestIdAndIsItsOwnInverse) {
  const Uuid nil = Uuid::parse("00000000-0000-0000-0000-000000000000").value();
  const Uuid gap = telemetry_gap_observation_id(nil);
  EXPECT_EQ(std::string(gap.bytes().begin(), gap.bytes().end()), "xjvbgfdbzua-sdl!");
  const Uuid request = Uuid::new_v4();
  EXPECT_NE(telemetry_gap_observation_id(request), request);
  EXPECT_EQ(telemetry_gap_observation_id(telemetry_gap_observation_id(request)), request);
}

}  // namespace runtime_trace_id_test
}  // namespace wexo::server::telemetry
