/*
 * Pins down the JSON form of the handshake payloads in both directions. Reading accepts an object
 * or an array whose elements stand in a fixed order, and refuses wrong types, lacking required
 * members and, except in agent descriptors, unknown members. Writing gives compact objects with
 * sorted keys, which is why the tests can compare whole strings. Reading judges shape only: values
 * that Message::validate() refuses, such as a heartbeat interval of 0, are read without complaint
 * here.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/json/writer.hpp"
#include "gateway/protocol/payload_codec.hpp"
#include "gateway/protocol/protocol_id.hpp"
#include "tests/gateway/protocol/payload_test_helpers.hpp"

namespace wexo::protocol {
namespace handshake_test {

using payload_test::read;
using payload_test::refused;
using payload_test::written;

// Serves both as input and as part of the expected output, so its keys must stay in sorted order
// and its values must match those of machine() below.
constexpr const char* kMachine = R"({"id":"m","publicKey":"k","signature":"s","signedAt":5})";

// The one-letter values are enough for the codec. Message::validate() would refuse the id "m" for
// its length, but it plays no part in these tests.
GatewayMachineProof machine() { return {.id = "m", .public_key = "k", .signature = "s", .signed_at = 5}; }

TEST(ChallengePayload, WrittenSortedAndReadFromBothForms) {
  // The timestamp needs more than 32 bits, so a narrower integer anywhere on the way would change
  // the written number.
  const ChallengePayload challenge{
      .nonce = "n", .timestamp = 1700000000000, .audience = "wss://h/v1/agent-gateway/connect"};
  EXPECT_EQ(written(challenge),
            R"({"audience":"wss://h/v1/agent-gateway/connect","nonce":"n","timestamp":1700000000000})");

  // The array order is nonce, timestamp, audience, which differs from the sorted order of the
  // written keys. Writing both values and comparing the texts shows that each element reached its
  // own field.
  const auto from_array = read<ChallengePayload>(R"(["n",1700000000000,"wss://h/v1/agent-gateway/connect"])");
  EXPECT_EQ(written(from_array), written(challenge));
  const auto from_object = read<ChallengePayload>(R"({"timestamp":1700000000000,"audience":"a","nonce":"n"})");
  EXPECT_EQ(from_object.audience, "a");

  // An array must have exactly three elements. The timestamp must be a non-negative integer as
  // written: 1.0 is refused although its value is whole, and so is the string "1".
  for (const char* text :
       {R"(["n",1700000000000])", R"(["n",1700000000000,"a","x"])",
        R"({"nonce":"n","timestamp":1,"audience":"a","extra":1})", R"({"nonce":"n","timestamp":1})",
        R"({"nonce":"n","timestamp":1.0,"audience":"a"})", R"({"nonce":"n","timestamp":-1,"audience":"a"})",
        R"({"nonce":"n","timestamp":"1","audience":"a"})", R"({"nonce":null,"timestamp":1,"audience":"a"})", "null",
        R"("n")"}) {
    EXPECT_TRUE(refused<ChallengePayload>(text)) << text;
  }
}

TEST(HelloParams, WrittenWithoutAbsentOptionalsAndWithEmptyAuth) {
  HelloParams hello{.protocol = std::string(WEXO_AGENT_GATEWAY_PROTOCOL),
                    .agents = {AgentDescriptor{.id = "a", .name = "A"}},
                    .machine = machine()};
  // Absent members are not all treated alike. The resume id and the follow-up are left out,
  // whereas an empty auth is still written as {} and empty metadata as null.
  EXPECT_EQ(written(hello), std::string(R"({"agents":[{"id":"a","metadata":null,"name":"A"}],"auth":{},"machine":)") +
                                kMachine + R"(,"metadata":null,"protocol":"wexo.agent-gateway/1"})");

  // Parsed from upper case and expected in lower case below, since writing normalizes the id.
  hello.resume_session_id = Uuid::parse("8F14E45F-CEEA-467F-A4B2-3B7E0A5C9D21").value();
  hello.auth.device_token = "t";
  hello.followup = "f";
  hello.metadata = Json::object({{"adapter", "wexo"}});
  // An empty agent list is still written, as [], because the member is required when reading.
  hello.agents.clear();
  EXPECT_EQ(written(hello), std::string(R"({"agents":[],"auth":{"deviceToken":"t"},"followup":"f","machine":)") +
                                kMachine +
                                R"(,"metadata":{"adapter":"wexo"},"protocol":"wexo.agent-gateway/1",)"
                                R"("resumeSessionId":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21"})");
}

// Only the protocol, the agents and the machine are required. For the resume id, the device token
// and the follow-up, an explicit null reads the same as leaving the member out.
TEST(HelloParams, DefaultsAndNulls) {
  const auto minimal = read<HelloParams>(std::string(R"({"protocol":"p","agents":[],"machine":)") + kMachine + "}");
  EXPECT_TRUE(minimal.metadata.is_null());
  EXPECT_FALSE(minimal.auth.device_token.has_value());
  EXPECT_FALSE(minimal.resume_session_id.has_value());
  EXPECT_FALSE(minimal.followup.has_value());
  EXPECT_EQ(minimal.machine.signed_at, 5u);

  const auto with_nulls =
      read<HelloParams>(std::string(R"({"protocol":"p","resumeSessionId":null,"agents":[],)") +
                        R"("metadata":null,"auth":{"deviceToken":null},"followup":null,"machine":)" + kMachine + "}");
  EXPECT_FALSE(with_nulls.resume_session_id.has_value());
  EXPECT_FALSE(with_nulls.auth.device_token.has_value());
  EXPECT_FALSE(with_nulls.followup.has_value());

  // The resume id is given in braces here and comes back without them. The metadata is an array,
  // so it isn't restricted to objects.
  const auto full = read<HelloParams>(
      std::string(R"({"protocol":"p","resumeSessionId":"{8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21}","agents":[],)") +
      R"("metadata":[1],"auth":{"deviceToken":"t"},"followup":"f","machine":)" + kMachine + "}");
  EXPECT_EQ(full.resume_session_id->to_string(), "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21");
  EXPECT_EQ(full.auth.device_token, "t");
  EXPECT_EQ(full.followup, "f");
  EXPECT_EQ(json::write_json(full.metadata), "[1]");
}

TEST(HelloParams, RefusedShapes) {
  // A valid machine, added to the texts whose fault lies elsewhere, so that they aren't refused
  // merely for lacking one.
  const std::string machine_member = std::string(R"("machine":)") + kMachine;
  // The first text marks a difference from the optional members: auth may be left out, but an auth
  // of null is refused. Strictness also reaches into nested values: an unknown member inside auth
  // or machine is enough for a refusal, as is an agent without a name.
  const std::string texts[] = {
      R"({"protocol":"p","agents":[],"auth":null,)" + machine_member + "}",
      R"({"protocol":"p",)" + machine_member + "}",
      R"({"protocol":"p","agents":[],"version":1,)" + machine_member + "}",
      R"({"protocol":"p","agents":[]})",
      R"({"protocol":"p","agents":[],"resumeSessionId":"not-a-uuid",)" + machine_member + "}",
      R"({"protocol":"p","agents":[],"auth":{"token":"t"},)" + machine_member + "}",
      R"({"protocol":"p","agents":[],"machine":{"id":"m","publicKey":"k","signature":"s","signedAt":5,"x":1}})",
      R"({"protocol":"p","agents":[],"machine":{"id":"m","publicKey":"k","signature":"s"}})",
      R"({"protocol":"p","agents":[{"id":"a"}],)" + machine_member + "}",
      R"({"protocol":"p","agents":{},)" + machine_member + "}",
      R"({"protocol":"p","agents":null,)" + machine_member + "}",
  };
  for (const std::string& text : texts) EXPECT_TRUE(refused<HelloParams>(text)) << text;
}

// The positions are protocol, resume id, agents, metadata, machine, auth, follow-up. Only the last
// two may be dropped, so an array has five to seven elements, and an unused resume id or metadata
// needs a null to hold its place.
TEST(HelloParams, ArrayForm) {
  const std::string array_machine = R"(["m","k","s",5])";
  const auto five = read<HelloParams>(R"(["p",null,[],null,)" + array_machine + "]");
  EXPECT_EQ(five.machine.id, "m");
  EXPECT_FALSE(five.auth.device_token.has_value());
  // The nested machine, agent and auth are arrays as well, so the positional form works at each
  // level. The agent ["a","A"] leaves out its trailing metadata, which then reads as null.
  const auto seven = read<HelloParams>(R"(["p","8f14e45fceea467fa4b23b7e0a5c9d21",[["a","A"]],{"x":1},)" +
                                       array_machine + R"(,["t"],"f"])");
  EXPECT_EQ(seven.resume_session_id->to_string(), "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21");
  ASSERT_EQ(seven.agents.size(), 1u);
  EXPECT_EQ(seven.agents[0].name, "A");
  EXPECT_TRUE(seven.agents[0].metadata.is_null());
  EXPECT_EQ(seven.auth.device_token, "t");
  EXPECT_EQ(seven.followup, "f");

  // Without the placeholder for metadata the machine moves to the fourth position and nothing
  // stands in the fifth. The next two texts stop before the machine and run to an eighth element.
  EXPECT_TRUE(refused<HelloParams>(R"(["p",null,[],)" + array_machine + "]"));
  EXPECT_TRUE(refused<HelloParams>(R"(["p",null,[],null])"));
  EXPECT_TRUE(refused<HelloParams>(R"(["p",null,[],null,)" + array_machine + R"(,{},"f",1])"));
}

TEST(AgentDescriptor, SkipsUnknownMembers) {
  // Agent descriptors are the exception to the rule on unknown members: these are skipped,
  // including nested ones, and the members after them are still read. They are not kept, so
  // writing the agent again loses them.
  const auto agent = read<AgentDescriptor>(R"({"id":"a","version":1,"name":"A","x":{"y":[1,{"z":2}]},"w":[[]]})");
  EXPECT_EQ(agent.id, "a");
  EXPECT_EQ(agent.name, "A");
  EXPECT_TRUE(agent.metadata.is_null());
  EXPECT_EQ(written(agent), R"({"id":"a","metadata":null,"name":"A"})");

  const auto with_metadata = read<AgentDescriptor>(R"({"id":"a","name":"A","metadata":{"providerKey":"k"}})");
  EXPECT_EQ(json::write_json(with_metadata.metadata), R"({"providerKey":"k"})");
  // The third array element is the metadata, and a bare number is accepted there. The tolerance
  // for unknown members does not extend to arrays: a fourth element is refused below.
  EXPECT_EQ(json::write_json(read<AgentDescriptor>(R"(["a","A",7])").metadata), "7");
  EXPECT_TRUE(refused<AgentDescriptor>(R"({"id":"a"})"));
  EXPECT_TRUE(refused<AgentDescriptor>(R"({"id":"a","name":null})"));
  EXPECT_TRUE(refused<AgentDescriptor>(R"(["a","A",null,1])"));
}

TEST(GatewayHelloAuth, ArrayAndObjectForms) {
  // An expected token of nullopt stands for text that is accepted but gives no token, which covers
  // an absent member, a null and an empty array.
  struct Case {
    const char* text;
    std::optional<std::string> token;
  };
  const Case accepted[] = {
      {"{}", std::nullopt},
      {R"({"deviceToken":null})", std::nullopt},
      {R"({"deviceToken":"t"})", "t"},
      {"[]", std::nullopt},
      {"[null]", std::nullopt},
      {R"(["t"])", "t"},
  };
  for (const Case& c : accepted) {
    // Adds the input text to any failure inside this iteration, including one raised within the
    // helper.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read<GatewayHelloAuth>(c.text).device_token, c.token);
  }
  // The array form holds at most one element, so [null,null] is refused although [null] is
  // accepted. A bare null is not an empty auth either.
  for (const char* text : {R"({"other":"t"})", R"({"deviceToken":1})", "[1]", R"(["t","u"])", "[null,null]", "null"}) {
    EXPECT_TRUE(refused<GatewayHelloAuth>(text)) << text;
  }
  // An absent token is left out of the written object, not written as null.
  EXPECT_EQ(written(GatewayHelloAuth{}), "{}");
  EXPECT_EQ(written(GatewayHelloAuth{.device_token = "t"}), R"({"deviceToken":"t"})");
}

TEST(WelcomePayload, ReadAndWritten) {
  // Has neither the outer braces nor the required "resumed" member, so each text below completes
  // it in its own way. The connection id uses the URN form in upper case to show that it is
  // written back plain and in lower case.
  const std::string base = R"("gatewayId":"gateway-1","connectionId":"urn:uuid:8F14E45F-CEEA-467F-A4B2-3B7E0A5C9D21",)"
                           R"("sessionId":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d22","heartbeatIntervalMs":15000)";
  const auto without_auth = read<WelcomePayload>("{" + base + R"(,"resumed":false})");
  EXPECT_FALSE(without_auth.auth.has_value());
  EXPECT_EQ(without_auth.connection_id.to_string(), "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21");
  EXPECT_EQ(written(without_auth),
            R"({"connectionId":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21","gatewayId":"gateway-1",)"
            R"("heartbeatIntervalMs":15000,"resumed":false,"sessionId":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d22"})");
  // A null auth is accepted here and means none, unlike in HelloParams, where it is refused.
  EXPECT_FALSE(read<WelcomePayload>("{" + base + R"(,"resumed":true,"auth":null})").auth.has_value());

  const auto with_auth = read<WelcomePayload>(
      "{" + base +
      R"(,"resumed":true,"auth":{"deviceToken":"d","generation":3,"expiresAt":"2026-01-14T15:02:03.120+00:00"}})");
  // The lines below dereference auth, so the test has to stop here if it is absent.
  ASSERT_TRUE(with_auth.auth.has_value());
  EXPECT_TRUE(with_auth.resumed);
  EXPECT_EQ(with_auth.auth->generation, 3u);
  // The expiry is kept as the text that arrived. It is not parsed, so the fraction and the offset
  // come back unchanged.
  EXPECT_EQ(with_auth.auth->expires_at, "2026-01-14T15:02:03.120+00:00");
  EXPECT_EQ(written(*with_auth.auth),
            R"({"deviceToken":"d","expiresAt":"2026-01-14T15:02:03.120+00:00","generation":3})");

  EXPECT_EQ(read<WelcomePayload>("{" + base + R"(,"resumed":false})").heartbeat_interval_ms, 15000u);
  // The five required values suffice, as auth comes last and may be dropped. The interval of 0 is
  // read as it stands; the lower limit of 1,000 belongs to Message::validate().
  const auto from_array =
      read<WelcomePayload>(R"(["g","8f14e45fceea467fa4b23b7e0a5c9d21","8f14e45fceea467fa4b23b7e0a5c9d22",0,true])");
  EXPECT_EQ(from_array.heartbeat_interval_ms, 0u);

  // Leaves out the heartbeat interval, so the texts below can supply a faulty one without
  // repeating the member.
  const std::string uuids =
      R"("gatewayId":"g","connectionId":"8f14e45fceea467fa4b23b7e0a5c9d21","sessionId":"8f14e45fceea467fa4b23b7e0a5c9d22")";
  const std::string texts[] = {
      "{" + base + "}",
      "{" + base + R"(,"resumed":"true"})",
      "{" + base + R"(,"resumed":false,"extra":1})",
      "{" + base + R"(,"resumed":false,"auth":{"deviceToken":"d","generation":3}})",
      "{" + base + R"(,"resumed":false,"auth":{"deviceToken":"d","generation":3,"expiresAt":"e","x":1}})",
      "{" + uuids + R"(,"heartbeatIntervalMs":1500.5,"resumed":false})",
      "{" + uuids + R"(,"heartbeatIntervalMs":-1,"resumed":false})",
      "{" + uuids + R"(,"heartbeatIntervalMs":null,"resumed":false})",
      R"({"gatewayId":"g","connectionId":"x","sessionId":"8f14e45fceea467fa4b23b7e0a5c9d22","heartbeatIntervalMs":1,"resumed":false})",
      R"(["g","8f14e45fceea467fa4b23b7e0a5c9d21","8f14e45fceea467fa4b23b7e0a5c9d22",0])",
  };
  for (const std::string& text : texts) EXPECT_TRUE(refused<WelcomePayload>(text)) << text;
}

TEST(PairingRequiredPayload, ReadAndWritten) {
  const auto pairing = read<PairingRequiredPayload>(
      R"({"requestId":"8F14E45FCEEA467FA4B23B7E0A5C9D21","authUrl":"/pair?request=x","retryable":true,)"
      R"("recommendedNextStep":"approve-in-dashboard","retryAfterMs":2000})");
  // Keys are sorted by byte value, so "retryAfterMs" comes before "retryable": an upper-case 'A'
  // is lower than 'a'.
  EXPECT_EQ(written(pairing),
            R"({"authUrl":"/pair?request=x","recommendedNextStep":"approve-in-dashboard","requestId":)"
            R"("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21","retryAfterMs":2000,"retryable":true})");
  // Otherwise complete, this text lacks only retryAfterMs, which has no default. The next one
  // shows that a null does not stand in for the boolean.
  EXPECT_TRUE(refused<PairingRequiredPayload>(
      R"({"requestId":"8f14e45fceea467fa4b23b7e0a5c9d21","authUrl":"/p","retryable":true,"recommendedNextStep":"a"})"));
  EXPECT_TRUE(refused<PairingRequiredPayload>(
      R"({"requestId":"8f14e45fceea467fa4b23b7e0a5c9d21","authUrl":"/p","retryable":null,"recommendedNextStep":"a","retryAfterMs":1})"));
}

TEST(HandshakeUuids, AllFourFormsReadAndWrittenLowercase) {
  // Hyphenated, bare digits, in braces, and as a URN. The first two are in upper case, so the
  // comparison below also covers the change to lower case.
  for (const char* id : {"8F14E45F-CEEA-467F-A4B2-3B7E0A5C9D21", "8F14E45FCEEA467FA4B23B7E0A5C9D21",
                         "{8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21}", "urn:uuid:8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21"}) {
    SCOPED_TRACE(id);
    const auto pairing = read<PairingRequiredPayload>(
        std::string(R"({"requestId":")") + id +
        R"(","authUrl":"u","retryable":false,"recommendedNextStep":"s","retryAfterMs":1})");
    EXPECT_EQ(encode_payload(pairing)["requestId"], "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21");
  }
  // One digit short, empty, and a URN prefix before bare digits: the prefix is accepted only with
  // the hyphenated form.
  for (const char* id : {"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d2", "", "urn:uuid:8f14e45fceea467fa4b23b7e0a5c9d21"}) {
    EXPECT_TRUE(refused<PairingRequiredPayload>(
        std::string(R"({"requestId":")") + id +
        R"(","authUrl":"u","retryable":false,"recommendedNextStep":"s","retryAfterMs":1})"))
        << id;
  }
}

// A repeated member is not refused. The later value replaces the earlier one, so "b" wins over
// "a".
TEST(HandshakePayload, ReadingFromAValueKeepsTheLastRepeatedMember) {
  const auto challenge = read<ChallengePayload>(R"({"nonce":"a","nonce":"b","timestamp":1,"audience":"x"})");
  EXPECT_EQ(challenge.nonce, "b");
}

}  // namespace handshake_test
}  // namespace wexo::protocol
