// How the monitor client reads one frame of the Server's monitor stream: the exact text of every
// refusal, with a position for faults found while scanning the frame and without one for faults
// inside the variant's members (the batch and its telemetry events included).
#include "gateway/control/monitor_events.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace wexo::control {
namespace monitor_events_test {

// Assembles frames from small text helpers, parses them and compares the complete rendered error,
// so a shifted column fails as surely as a changed word. An event text from one helper is spliced
// into a telemetry frame by another, which puts a fault at a chosen depth. The second test takes
// the accepted side of two limits that the refusal table crosses: the numeric tag and the nesting
// depth.
constexpr std::string_view kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A runtimeTelemetry frame whose batch holds `members` after its required ones.
std::string telemetry_frame(std::string_view members) {
  // The members land directly after "startedAtMs":5, so a non-empty argument must begin with a
  // comma. The two closing braces end the batch and the frame.
  return fmt::format(
      R"({{"type":"runtimeTelemetry","gateway_id":"gw-1","batch":{{"deploymentId":"{}","traceId":"t","invocationId":"i",)"
      R"("projectId":"p","endpoint":"e","agentId":"a","startedAtMs":5{}}}}})",
      kUuid, members);
}

std::string stage_event(std::string_view tag) {
  // The tag is inserted without quotes, which lets callers pass a number; a variant name would
  // have to bring its own quotes.
  return fmt::format(R"({{"type":{},"observation_id":"{}","stage":"queue","status":"started","start_offset_ms":0}})",
                     tag, kUuid);
}

// A snapshot frame with `depth` arrays nested in a member it skips.
std::string nested(std::size_t depth) {
  // The text before the first bracket is 37 characters long, so bracket n sits in column 37 + n.
  return R"({"type":"snapshot","gateways":[],"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

struct Case {
  std::string frame;
  std::string text;  // JsonError::text(): the message and, where there is one, the position
};

TEST(MonitorEventReading, RefusalsReadExactly) {
  const std::string variants =
      "expected one of `snapshot`, `gatewayConnected`, `gatewayDisconnected`, `gatewayEnrolled`, `runtimeTelemetry`";
  // Columns count from 1 and point at the last character read: {"type": takes 8 and the quoted
  // "GatewayDisconnected" 21, giving column 29. With nested(127) the bracket that exceeds the
  // limit is the 127th, at 37 + 127 = 164. A repeated startedAtMs is reported as a duplicate
  // before its value 1.0 is checked. Unlike manifests, an overlong event array is counted to its
  // end: 12 elements after the tag against 11.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `type` at line 1 column 2"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":"gatewayEnrolled","gateway_id":"gw-1"})", "missing field `enrollment_id`"},
      {R"({"type":"gatewayConnected"})", "missing field `gateway_id`"},
      {R"({"type":"GatewayDisconnected","gateway_id":"gw-1"})",
       "unknown variant `GatewayDisconnected`, " + variants + " at line 1 column 29"},
      {R"({"gateway_id":"gw-1","type":"nope"})", "unknown variant `nope`, " + variants + " at line 1 column 34"},
      {telemetry_frame(R"(,"startedAtMs":1.0)"), "duplicate field `startedAtMs`"},
      {fmt::format(
           R"({{"type":"runtimeTelemetry","gateway_id":"gw-1","batch":{{"deploymentId":"{}","traceId":"t","invocationId":"i",)"
           R"("projectId":"p","endpoint":"e","agentId":"a","startedAtMs":1.0}}}})",
           kUuid),
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"gatewayDisconnected","gateway_id":"a","gateway_id":"b"})", "duplicate field `gateway_id`"},
      {R"({"type":"snapshot","type":"snapshot","gateways":[]})", "duplicate field `type` at line 1 column 25"},
      {telemetry_frame(",\"events\":[" + stage_event("3") + "]"),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"type":1,"gateway_id":"gw-1"})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {telemetry_frame(
           fmt::format(R"(,"events":[["providerStage","{}","queue","started",0,1,1,1,1,1,true,"e",7]])", kUuid)),
       "invalid length 12, expected 11 elements in sequence"},
      {telemetry_frame(fmt::format(R"(,"events":[["providerStage","{}","queue","started"]])", kUuid)),
       "invalid length 3, expected struct variant TraceTelemetry::ProviderStage with 11 elements"},
      {telemetry_frame(fmt::format(
           R"(,"events":[{{"type":"delivery","observation_id":"{}","status":"delivered","start_offset_ms":0,)"
           R"("end_offset_ms":1,"elapsed_ms":1,"stage":"queue"}}])",
           kUuid)),
       "unknown field `stage`, expected one of `observation_id`, `status`, `start_offset_ms`, `end_offset_ms`, "
       "`elapsed_ms`, `error`"},
      {telemetry_frame(R"(,"droppedEvents":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {telemetry_frame(R"(,"terminal":{"status":{"completed":1},"durationMs":1,"endedAtMs":2})"),
       "invalid type: integer `1`, expected unit"},
      // 128 levels: the frame's object and 127 arrays in a member.
      {nested(127), "recursion limit exceeded at line 1 column 164"},
      {std::string(128, '[') + std::string(128, ']'),
       "invalid type: sequence, expected variant identifier at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected internally tagged enum ServerMonitorEvent at line 1 column 3"},
      {R"({"type":"gatewayDisconnected","gateway_id":"gw-1"} x)", "trailing characters at line 1 column 52"},
  };
  for (const Case& c : cases) {
    const auto event = parse_server_monitor_event(c.frame);
    ASSERT_FALSE(event.has_value()) << c.frame;
    // Comparing text() rather than the message also proves the absence of a position, since an
    // unexpected one would lengthen the string.
    EXPECT_EQ(event.error().text(), c.text) << c.frame;
  }
}

TEST(MonitorEventReading, NumericTelemetryTagsNameTheVariantByPosition) {
  // Numeric tags count from 0, so 1 selects the second variant, and 2 is the highest index allowed
  // by the table's "0 <= i < 3". The event also leaves out members such as its end offset: the
  // object form permits that, while the array form demands all 11.
  const auto event = parse_server_monitor_event(telemetry_frame(",\"events\":[" + stage_event("1") + "]"));
  ASSERT_TRUE(event.has_value()) << event.error().text();
  const auto& batch = std::get<MonitorRuntimeTelemetry>(*event).batch;
  ASSERT_EQ(batch.events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<telemetry::TraceProviderStage>(batch.events[0]));

  // The frame's object plus 126 arrays makes 127 levels, one fewer than the refused nested(127).
  // The depth limit applies although the member is skipped.
  const auto deep = parse_server_monitor_event(nested(126));
  EXPECT_TRUE(deep.has_value()) << "127 levels are allowed: " << deep.error().text();
}

}  // namespace monitor_events_test
}  // namespace wexo::control
