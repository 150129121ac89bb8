// Server monitor events and runtime extension manifests: the two frame and file decoders of the
// control wire model.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "gateway/control/monitor_events.hpp"
#include "gateway/control/runtime_extension_manifest.hpp"
#include "tests/gateway/control/control_test_support.hpp"

namespace wexo::control {
namespace control_wire_events_test {

using testing::kUuid;

// Decodes JSON text into monitor events and extension manifests, checking the fields of accepted
// input and the error message of refused input. Both refusal tables use this pair of input and
// expected message. They compare the bare message, so exact positions are not pinned here, though
// each manifest refusal must carry one. The two decoders share the object and array forms but
// differ on unknown members: events skip them, manifests refuse them.
struct Refusal {
  std::string text;
  std::string message;
};

// ---- Monitor events ------------------------------------------------------------------------------

TEST(ServerMonitorEvent, VariantsDecode) {
  // Doubled braces are fmt escapes for literal ones. The result is later passed as an argument to
  // another format call, where its braces are copied as they stand and not read as placeholders.
  const std::string batch = fmt::format(
      R"({{"deploymentId":"{}","traceId":"t","invocationId":"i","projectId":"p","endpoint":"e","agentId":"a","startedAtMs":5}})",
      kUuid);
  {
    // The tag comes last here, so the decoder has to find "type" wherever it stands among the
    // members.
    const auto event = parse_server_monitor_event(R"({"gateway_id":"gw-1","type":"gatewayDisconnected"})");
    ASSERT_TRUE(event) << event.error().text();
    ASSERT_TRUE(std::holds_alternative<MonitorGatewayDisconnected>(*event));
    EXPECT_EQ(std::get<MonitorGatewayDisconnected>(*event).gateway_id, "gw-1");
  }
  {
    // Gateways inside a snapshot spell their key "gatewayId", while the events themselves use
    // "gateway_id". The unknown "extra" member of a gateway is skipped.
    const auto event = parse_server_monitor_event(
        R"({"type":"snapshot","gateways":[{"gatewayId":"gw","agents":[{"id":"a","name":"A"}],"extra":1}]})");
    ASSERT_TRUE(event) << event.error().text();
    const auto& snapshot = std::get<MonitorSnapshot>(*event);
    ASSERT_EQ(snapshot.gateways.size(), 1u);
    EXPECT_EQ(snapshot.gateways[0].gateway_id, "gw");
    ASSERT_EQ(snapshot.gateways[0].agents.size(), 1u);
    EXPECT_EQ(snapshot.gateways[0].agents[0].name, "A");
  }
  {
    const auto event = parse_server_monitor_event(R"({"type":"snapshot","gateways":[]})");
    ASSERT_TRUE(event);
    EXPECT_TRUE(std::get<MonitorSnapshot>(*event).gateways.empty());
  }
  {
    const auto event = parse_server_monitor_event(
        fmt::format(R"({{"type":"gatewayEnrolled","gateway_id":"gw","enrollment_id":"{}"}})", kUuid));
    ASSERT_TRUE(event) << event.error().text();
    EXPECT_EQ(std::get<MonitorGatewayEnrolled>(*event).enrollment_id, Uuid::parse(kUuid).value());
  }
  {
    // Unknown members beside the batch are skipped whole, whether they hold an array or an object.
    const auto event = parse_server_monitor_event(
        fmt::format(R"({{"type":"runtimeTelemetry","gateway_id":"gw","batch":{},"extra":[1,2],"more":{{}}}})", batch));
    ASSERT_TRUE(event) << event.error().text();
    const auto& telemetry = std::get<MonitorRuntimeTelemetry>(*event);
    EXPECT_EQ(telemetry.batch.trace_id, "t");
    EXPECT_EQ(telemetry.batch.started_at_ms, 5u);
  }
  {
    // In the array form the tag is the first element and the variant's members follow by position,
    // without names.
    const auto event = parse_server_monitor_event(R"(["gatewayConnected","gw",[{"id":"a","name":"A"}]])");
    ASSERT_TRUE(event) << event.error().text();
    EXPECT_EQ(std::get<MonitorGatewayConnected>(*event).agents.size(), 1u);
  }
}

TEST(ServerMonitorEvent, WrittenWithTheTypeFirst) {
  // The exact comparison below fixes the member order and the absence of whitespace. Parsing the
  // text back then shows that the encoder's output is accepted by the decoder.
  const ServerMonitorEvent event = MonitorGatewayEnrolled{"gw", Uuid::parse(kUuid).value()};
  const std::string written = encode_server_monitor_event(event);
  EXPECT_EQ(written, fmt::format(R"({{"type":"gatewayEnrolled","gateway_id":"gw","enrollment_id":"{}"}})", kUuid));
  const auto back = parse_server_monitor_event(written);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<MonitorGatewayEnrolled>(*back).gateway_id, "gw");
}

TEST(ServerMonitorEvent, Refusals) {
  // Tags are case-sensitive, and a repeated key is refused even when both values are equal. For
  // arrays, the reported length leaves out the tag: ["gatewayEnrolled","gw"] has two elements but
  // counts as length 1 against the 2 members needed. A frame holds one event, so a second object
  // after it counts as trailing characters.
  const std::vector<Refusal> cases = {
      {R"({"type":"gatewayDisconnected","gatewayId":"gw"})", "missing field `gateway_id`"},
      {R"({"type":"GatewayConnected","gateway_id":"gw"})",
       "unknown variant `GatewayConnected`, expected one of `snapshot`, `gatewayConnected`, `gatewayDisconnected`, "
       "`gatewayEnrolled`, `runtimeTelemetry`"},
      {R"({"gateway_id":"gw"})", "missing field `type`"},
      {R"({"type":"snapshot","type":"snapshot","gateways":[]})", "duplicate field `type`"},
      {R"({"type":"gatewayDisconnected","gateway_id":"a","gateway_id":"b"})", "duplicate field `gateway_id`"},
      {R"({"type":"snapshot","gateways":[{"gatewayId":"gw"}]})", "missing field `agents`"},
      {R"({"type":"gatewayDisconnected","gateway_id":"gw"} {"type":"snapshot","gateways":[]})", "trailing characters"},
      {"[]", "missing field `type`"},
      {R"(["snapshot"])", "invalid length 0, expected struct variant ServerMonitorEvent::Snapshot with 1 element"},
      {R"(["gatewayEnrolled","gw"])",
       "invalid length 1, expected struct variant ServerMonitorEvent::GatewayEnrolled with 2 elements"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum ServerMonitorEvent"},
      {"  ", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    const auto event = parse_server_monitor_event(c.text);
    ASSERT_FALSE(event) << c.text;
    EXPECT_EQ(event.error().message, c.message) << c.text;
  }
  // Kept out of the table because only the start of the message is compared; the reason that
  // follows it may vary without failing this test.
  const auto bad_uuid =
      parse_server_monitor_event(R"({"type":"gatewayEnrolled","gateway_id":"gw","enrollment_id":"x"})");
  ASSERT_FALSE(bad_uuid);
  EXPECT_TRUE(bad_uuid.error().message.starts_with("UUID parsing failed: ")) << bad_uuid.error().message;
}

// ---- Runtime extension manifests -------------------------------------------------------------------

TEST(RuntimeExtensionManifest, ObjectAndArrayForms) {
  // The members stand in the reverse of the array form's order and the text has spaces around it;
  // neither may affect the result.
  const auto object = parse_runtime_extension_manifest(
      R"( {"rpcMethods":["run","run"],"capabilities":[],"protocol":"wexo.ext/1","name":"Search","id":"search","schemaVersion":1} )");
  ASSERT_TRUE(object) << object.error().text();
  EXPECT_EQ(object->schema_version, 1u);
  EXPECT_EQ(object->id, "search");
  // Repeated method names are kept in order, not merged.
  EXPECT_EQ(object->rpc_methods, (std::vector<std::string>{"run", "run"}));
  // Array elements map to schemaVersion, id, name, protocol, capabilities and rpcMethods in that
  // order, so reordering the fields would change what this form means.
  const auto array = parse_runtime_extension_manifest(R"([1,"search","Search","wexo.ext/1",[],["run","run"]])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*object, *array);
  // The decoder checks shape and types, not content: version 0, empty strings and empty lists all
  // pass, so code that needs more must check it after decoding.
  const auto empty_methods = parse_runtime_extension_manifest(
      R"({"schemaVersion":0,"id":"","name":"","protocol":"","capabilities":[],"rpcMethods":[]})");
  EXPECT_TRUE(empty_methods);
}

TEST(RuntimeExtensionManifest, Refusals) {
  // A fragment without braces or schemaVersion, so that each row can supply its own version and
  // its own ending.
  const std::string base = R"("id":"s","name":"S","protocol":"p","capabilities":["c"],"rpcMethods":["m"])";
  // schemaVersion must be an integer that fits 32 bits: 1.0 is refused although its value is
  // whole, and 4294967296 is one above the largest u32. An array that is too short reports its
  // length, 5 of 6, whereas one that is too long is read up to its sixth element and the leftover
  // 7 becomes trailing characters.
  const std::vector<Refusal> cases = {
      {R"({"schemaVersion":1,)" + base + R"(,"description":"d"})",
       "unknown field `description`, expected one of `schemaVersion`, `id`, `name`, `protocol`, `capabilities`, "
       "`rpcMethods`"},
      {R"({"schemaVersion":1,"id":"s","name":"S","protocol":"p","capabilities":[]})", "missing field `rpcMethods`"},
      {R"({"schemaVersion":"1",)" + base + "}", "invalid type: string \"1\", expected u32"},
      {R"({"schemaVersion":1.0,)" + base + "}", "invalid type: floating point `1.0`, expected u32"},
      {R"({"schemaVersion":-1,)" + base + "}", "invalid value: integer `-1`, expected u32"},
      {R"({"schemaVersion":4294967296,)" + base + "}", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schemaVersion":1,"schemaVersion":1,)" + base + "}", "duplicate field `schemaVersion`"},
      {R"({"schemaVersion":1,"id":"s","name":"S","protocol":"p","capabilities":null,"rpcMethods":[]})",
       "invalid type: null, expected a sequence"},
      {R"({"schemaVersion":1,"id":"s","name":"S","protocol":"p","capabilities":[1],"rpcMethods":[]})",
       "invalid type: integer `1`, expected a string"},
      {R"([1,"s","S","p",[]])", "invalid length 5, expected struct RuntimeExtensionManifest with 6 elements"},
      {R"([1,"s","S","p",[],[],7])", "trailing characters"},
      {R"({"schemaVersion":1,)" + base + "} {}", "trailing characters"},
      {"", "EOF while parsing a value"},
      {" \n\t ", "EOF while parsing a value"},
      {"\"manifest\"", "invalid type: string \"manifest\", expected struct RuntimeExtensionManifest"},
  };
  for (const auto& c : cases) {
    const auto manifest = parse_runtime_extension_manifest(c.text);
    ASSERT_FALSE(manifest) << c.text;
    EXPECT_EQ(manifest.error().message, c.message) << c.text;
    // Manifest errors carry a position even for a missing field or a wrong member type, unlike
    // monitor events, whose member faults have none.
    EXPECT_TRUE(manifest.error().has_position()) << c.text;
  }
}

}  // namespace control_wire_events_test
}  // namespace wexo::control
