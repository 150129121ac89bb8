/*
 * Checks how the invocation, heartbeat, error and config payload records are read from JSON and
 * written back. Text goes through read or refused, which parse it and run decode_payload, and
 * written turns a record into text again, so many tests compare a whole round trip. Members are
 * matched by exact name, some records are also read from an array with a fixed element order, and
 * writing gives an object sorted by name. Several InvokeParams tests start from one valid object
 * and damage a single part, so a refusal points at that part.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/json/writer.hpp"
#include "gateway/protocol/payload_codec.hpp"
#include "tests/gateway/protocol/payload_test_helpers.hpp"

namespace wexo::protocol {
namespace invocation_test {

using payload_test::parsed;
using payload_test::read;
using payload_test::refused;
using payload_test::written;

// The three ids differ only in their last digit, so a mix-up of endpoint, profile and binding id
// shows up in the comparisons.
constexpr const char* kE = "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21";
constexpr const char* kP = "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d22";
constexpr const char* kB = "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d23";

// An InvokeParams object with `channelId` replaced by `channel` and `binding` by `binding`.
std::string invoke_object(std::string_view channel = "7", std::string_view binding = R"({"providerKey":"k"})") {
  // Both arguments are pasted in as raw JSON, so a caller can pass a quoted 7, 1e1 or null, which
  // a typed number could not carry. The members are not in alphabetical order, which makes sorting
  // on output visible.
  return std::string(R"({"channelId":)") + std::string(channel) + R"(,"endpointId":")" + kE + R"(","profileId":")" +
         kP + R"(","bindingId":")" + kB + R"(","agentId":"agent-1","binding":)" + std::string(binding) +
         R"(,"input":{"q":1},"timeoutMs":30000})";
}

TEST(InvokeParams, WrittenSortedByName) {
  const InvokeParams params = read<InvokeParams>(invoke_object());
  EXPECT_EQ(params.channel_id, 7u);
  EXPECT_EQ(params.agent_id, "agent-1");
  EXPECT_EQ(params.timeout_ms, 30000u);
  // The shorter name binding sorts before bindingId, and channelId moves from first to fourth
  // place.
  EXPECT_EQ(written(params), std::string(R"({"agentId":"agent-1","binding":{"providerKey":"k"},"bindingId":")") + kB +
                                 R"(","channelId":7,"endpointId":")" + kE + R"(","input":{"q":1},"profileId":")" + kP +
                                 R"(","timeoutMs":30000})");
}

TEST(InvokeParams, ChannelIdMustBeAnUnsignedInteger) {
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value, and zero is a valid id
  // too.
  for (const char* good : {"7", "0", "18446744073709551615"}) {
    EXPECT_FALSE(refused<InvokeParams>(invoke_object(good))) << good;
  }
  // 7.0 and 1e1 have whole values but are still refused, and 18446744073709551616 is one past the
  // 64-bit range. Each text must be valid JSON, because parsed fails the test otherwise; the
  // refusal has to come from the record decoder.
  for (const char* bad : {"7.0", "-7", R"("7")", "18446744073709551616", "null", "1e1", "true"}) {
    EXPECT_TRUE(refused<InvokeParams>(invoke_object(bad))) << bad;
  }
}

TEST(InvokeParams, JsonValueMembersHoldNullButMustBePresent) {
  const InvokeParams params = read<InvokeParams>(invoke_object("7", "null"));
  // A null binding is kept as a value and written back as null, so null and absent stay different
  // things.
  EXPECT_TRUE(params.binding.is_null());
  EXPECT_EQ(written(params).find(R"("binding":null)") != std::string::npos, true);

  std::string without_binding = invoke_object();
  // The closing quote in the search text makes it skip bindingId, which stands earlier in the
  // object. The erased length includes the trailing comma, so what remains is still valid JSON.
  without_binding.erase(without_binding.find(R"("binding")"), std::string(R"("binding":{"providerKey":"k"},)").size());
  EXPECT_TRUE(refused<InvokeParams>(without_binding));
}

TEST(InvokeParams, RefusedShapes) {
  std::string ninth = invoke_object();
  // Position 1 is just behind the opening brace, so the object gains a ninth, unknown member.
  ninth.insert(1, R"("extra":1,)");
  std::string other_case = invoke_object();
  // Member names are case-sensitive: channelID is an unknown name and also leaves channelId
  // missing.
  other_case.replace(other_case.find("channelId"), 9, "channelID");
  std::string bad_uuid = invoke_object();
  bad_uuid.replace(bad_uuid.find(kP), 36, "not-a-uuid");
  std::string null_agent = invoke_object();
  // The nine characters include both quotes, so the agent id becomes a bare null rather than a
  // string.
  null_agent.replace(null_agent.find(R"("agent-1")"), 9, "null");
  for (const std::string& text : {ninth, other_case, bad_uuid, null_agent, std::string("null"), std::string("{}")}) {
    EXPECT_TRUE(refused<InvokeParams>(text)) << text;
  }
}

TEST(InvokeParams, ArrayFormNeedsExactlyEightElements) {
  // The closing bracket is left off so that the same prefix can end as a valid array or go on with
  // a ninth element.
  const std::string eight =
      std::string("[7,\"") + kE + "\",\"" + kP + "\",\"" + kB + R"(","agent-1",null,{"q":1},30000)";
  const InvokeParams params = read<InvokeParams>(eight + "]");
  EXPECT_EQ(params.binding_id.to_string(), kB);
  // The array and the object form must give the same record, so both are compared through their
  // written text. This covers all eight positions at once.
  EXPECT_EQ(written(params), written(read<InvokeParams>(invoke_object("7", "null"))));

  EXPECT_TRUE(refused<InvokeParams>(eight + ",1]"));
  // Only the last element, the timeout, is dropped here; it gets no default value.
  const std::string seven = std::string("[7,\"") + kE + "\",\"" + kP + "\",\"" + kB + R"(","agent-1",null,{"q":1}])";
  EXPECT_TRUE(refused<InvokeParams>(seven));
}

TEST(InvokeParams, UuidFormsAreReadAndWrittenHyphenatedLowercase) {
  for (const char* id : {"8F14E45F-CEEA-467F-A4B2-3B7E0A5C9D21", "8f14e45fceea467fa4b23b7e0a5c9d21",
                         "{8F14E45F-CEEA-467F-A4B2-3B7E0A5C9D21}", "urn:uuid:8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21"}) {
    std::string text = invoke_object();
    // 36 is the length of a hyphenated UUID. The replacement may be shorter or longer, for example
    // 32 digits without hyphens or 45 characters with the urn prefix.
    text.replace(text.find(kE), 36, id);
    EXPECT_EQ(read<InvokeParams>(text).endpoint_id.to_string(), kE) << id;
    // The id already has its normal form in the JSON value, before any text is written.
    EXPECT_EQ(encode_payload(read<InvokeParams>(text))["endpointId"], kE);
  }
}

TEST(InvokeParams, BinaryInputMembersComeSorted) {
  InvokeParams params = read<InvokeParams>(invoke_object());
  // The nested members are given as metadata, encoding, data and must come out as data, encoding,
  // metadata, so sorting reaches below the top level of the record.
  params.input = Json::object({{"_wexoBinary", Json::object({{"metadata", Json::object({{"mime", "image/png"}})},
                                                             {"encoding", "base64"},
                                                             {"data", "AAE="}})}});
  const std::string text = written(params);
  EXPECT_NE(text.find(R"("input":{"_wexoBinary":{"data":"AAE=","encoding":"base64","metadata":{"mime":"image/png"}}})"),
            std::string::npos)
      << text;
}

TEST(InvocationPayloads, ResultDetailsCancelActivity) {
  const auto result = read<InvokeResultPayload>(R"({"output":null,"channelId":3})");
  EXPECT_EQ(result.channel_id, 3u);
  EXPECT_TRUE(result.output.is_null());
  EXPECT_EQ(written(result), R"({"channelId":3,"output":null})");
  // A null output is accepted above, but a missing one is refused in the object form and in the
  // array form.
  EXPECT_TRUE(refused<InvokeResultPayload>(R"({"channelId":3})"));
  EXPECT_TRUE(refused<InvokeResultPayload>(R"([3])"));
  // The array order is channel id, then output.
  EXPECT_EQ(json::write_json(read<InvokeResultPayload>(R"([3,{"b":1}])").output), R"({"b":1})");

  EXPECT_EQ(written(ResponseErrorDetails{.channel_id = 7}), R"({"channelId":7})");
  EXPECT_EQ(read<ResponseErrorDetails>("[7]").channel_id, 7u);
  EXPECT_TRUE(refused<ResponseErrorDetails>(R"({"channelId":7,"retry":1})"));
  EXPECT_TRUE(refused<ResponseErrorDetails>(R"({"channelId":null})"));

  const std::string cancel_text = std::string(R"({"requestId":")") + kE + R"(","channelId":9})";
  const auto cancel = read<CancelPayload>(cancel_text);
  EXPECT_EQ(written(cancel), std::string(R"({"channelId":9,"requestId":")") + kE + R"("})");
  // The array takes the request id first although the written object starts with channelId:
  // element order and name order are independent.
  const auto activity = read<InvocationActivityPayload>(std::string(R"([")") + kE + R"(",9])");
  // The two record types share one written form, so comparing their texts checks the activity
  // record as well.
  EXPECT_EQ(written(activity), written(cancel));
  EXPECT_TRUE(refused<CancelPayload>(std::string(R"([9,")") + kE + R"("])"));
  EXPECT_TRUE(refused<InvocationActivityPayload>(std::string(R"({"requestId":")") + kE + R"("})"));
}

TEST(InvocationPayloads, ReadyPayloadsAreEmpty) {
  EXPECT_EQ(written(InvocationActivityReadyPayload{}), "{}");
  EXPECT_EQ(written(RuntimeMonitoringReadyPayload{}), "{}");
  EXPECT_EQ(written(RuntimeHostMetricsReadyPayload{}), "{}");
  // With no members to fill, the empty object and the empty array are the two accepted shapes.
  for (const char* text : {"{}", "[]"}) {
    EXPECT_FALSE(refused<InvocationActivityReadyPayload>(text)) << text;
    EXPECT_FALSE(refused<RuntimeMonitoringReadyPayload>(text)) << text;
    EXPECT_FALSE(refused<RuntimeHostMetricsReadyPayload>(text)) << text;
  }
  // Having no members does not make the payload optional: null and scalars are refused, and so is
  // a single extra member or element.
  for (const char* text : {R"({"a":1})", "[1]", "null", "1", R"("")"}) {
    EXPECT_TRUE(refused<InvocationActivityReadyPayload>(text)) << text;
    EXPECT_TRUE(refused<RuntimeMonitoringReadyPayload>(text)) << text;
    EXPECT_TRUE(refused<RuntimeHostMetricsReadyPayload>(text)) << text;
  }
}

TEST(InvocationPayloads, PlaceNamesOfMissingAndInvalidPayloads) {
  // The place name is put into the message as given, with " is required" behind it for an absent
  // payload or "invalid " before it for one that does not decode.
  auto missing =
      decode_payload_at<InvocationActivityReadyPayload>("agent.invocationActivity.ready payload", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "agent.invocationActivity.ready payload is required");
  // A default Json value counts as a payload that is present, so the message is the invalid one
  // and not the required one.
  auto invalid = decode_payload_at<InvocationActivityReadyPayload>("agent.invocationActivity.ready payload", Json());
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), "invalid agent.invocationActivity.ready payload");
  EXPECT_TRUE(decode_payload_at<InvocationActivityReadyPayload>("x", Json::object()).has_value());
  auto bad_invoke = decode_payload_at<InvokeParams>("agent.invoke params", parsed(invoke_object("-1")));
  ASSERT_FALSE(bad_invoke.has_value());
  // The message names only the place, not the member that failed, here a channelId of -1.
  EXPECT_EQ(bad_invoke.error(), "invalid agent.invoke params");
}

TEST(InvocationPayloads, Heartbeat) {
  const std::string text = std::string(R"({"sessionId":"urn:uuid:)") + kE + R"("})";
  // The session id is read in its urn form and written back as the plain hyphenated id.
  auto beat = decode_heartbeat_payload("gateway.heartbeat payload", parsed(text));
  ASSERT_TRUE(beat.has_value());
  EXPECT_EQ(beat->session_id.to_string(), kE);
  EXPECT_EQ(written(*beat), std::string(R"({"sessionId":")") + kE + R"("})");

  auto missing = decode_heartbeat_payload("gateway.heartbeatAck payload", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "gateway.heartbeatAck payload is required");
  auto invalid = decode_heartbeat_payload("gateway.heartbeat payload", parsed(R"({"sessionId":"s"})"));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), "invalid gateway.heartbeat payload");
}

TEST(InvocationPayloads, ErrorEventAndConfigChanged) {
  const auto error = read<ErrorEventPayload>(R"({"message":"m","code":"c"})");
  EXPECT_EQ(written(error), R"({"code":"c","message":"m"})");
  EXPECT_TRUE(refused<ErrorEventPayload>(R"({"code":"c"})"));
  EXPECT_TRUE(refused<ErrorEventPayload>(R"({"code":"c","message":null})"));

  EXPECT_TRUE(read<RuntimeConfigChangedPayload>(R"({"deploymentIds":[]})").deployment_ids.empty());
  const auto changed = read<RuntimeConfigChangedPayload>(std::string(R"({"deploymentIds":[")") + kE +
                                                         R"(","8F14E45FCEEA467FA4B23B7E0A5C9D22"]})");
  EXPECT_EQ(written(changed), std::string(R"({"deploymentIds":[")") + kE + R"(",")" + kP + R"("]})");
  // One bad id refuses the whole list; the valid first id is not kept.
  EXPECT_TRUE(refused<RuntimeConfigChangedPayload>(std::string(R"({"deploymentIds":[")") + kE + R"(","x"]})"));
  // An empty list is a valid value, but null and a missing member do not stand for it.
  EXPECT_TRUE(refused<RuntimeConfigChangedPayload>(R"({"deploymentIds":null})"));
  EXPECT_TRUE(refused<RuntimeConfigChangedPayload>(R"({})"));
}

}  // namespace invocation_test
}  // namespace wexo::protocol
