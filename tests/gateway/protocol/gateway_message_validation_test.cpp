/*
 * Checks what Message::validate() answers for samples of the gateway messages, mostly at the edge
 * of each limit and one step past it. Most tests build a table in which a sample is altered in one
 * place, or in two when the order of checks matters, and hand it to one shared loop that compares
 * the exact error text. Because validate() reports a single error, a row with two faults shows
 * which check runs first. Messages near 16 MiB stay out of the tables and are edited in place
 * through references into the message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/protocol/gateway_message.hpp"
#include "tests/gateway/protocol/gateway_message_samples.hpp"

namespace wexo::protocol {
namespace gateway_message_validation_test {

using namespace message_samples;

// One case of a table. The expected text is compared whole, so rewording an error in the validator
// fails the rows that name it, and the label is what identifies the row in the test output.
struct Row {
  std::string label;
  Message message;
  std::string expected;  // empty: accepted
};

// "" for success, else the error text.
std::string outcome(const Result<void, ProtocolError>& result) { return result ? "" : result.error(); }

// Runs the rows in order. A wrong error text, or a refusal where success was expected, is recorded
// and the loop goes on. A message that is wrongly accepted ends the whole table, because
// ASSERT_FALSE returns from this function, so the rows after it are not tried in that run.
void expect_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const auto result = row.message.validate();
    if (row.expected.empty()) {
      EXPECT_TRUE(result.has_value()) << row.label << ": " << (result ? "" : result.error());
    } else {
      // This has to be an ASSERT and not an EXPECT: the next line reads the error, and a
      // successful result holds none.
      ASSERT_FALSE(result.has_value()) << row.label;
      EXPECT_EQ(result.error(), row.expected) << row.label;
    }
  }
}

// Builds ids that differ only in their last two octets, which hold the index with its high byte
// first. They are distinct for counts up to 65,536; beyond that the index wraps and ids repeat.
std::vector<Uuid> distinct_ids(std::size_t count) {
  std::vector<Uuid> ids;
  for (std::size_t i = 0; i < count; ++i) {
    Uuid::Octets octets{};
    // The high byte matters as soon as 257 ids are asked for: index 256 becomes the octets 1, 0,
    // whereas with the low byte alone it would equal index 0 and the list would contain a
    // duplicate.
    octets[14] = static_cast<std::uint8_t>(i >> 8);
    octets[15] = static_cast<std::uint8_t>(i);
    ids.emplace_back(octets);
  }
  return ids;
}

// The other tests start from samples and alter them, so their rows mean something only while the
// unaltered samples pass. If this test fails together with others, look at the samples first. On
// failure it prints the index of the message's kind, not its name.
TEST(GatewayMessageValidation, EverySampleIsValid) {
  for (const Message& message : every_kind()) {
    const auto result = message.validate();
    EXPECT_TRUE(result.has_value()) << message.kind().index() << ": " << (result ? "" : result.error());
  }
}

// Both ends of each range are allowed: 1,000 to 60,000 ms for the heartbeat, 250 to 60,000 ms for
// the pairing retry and 500 to 120,000 ms for the request timeout. Each end is tried together with
// its nearest refused neighbour, so a comparison that is off by one fails here.
TEST(GatewayMessageValidation, RangeLimits) {
  auto heartbeat = [](std::uint64_t ms) {
    return altered<Message::Welcome>([ms](auto& m) { m.payload.heartbeat_interval_ms = ms; });
  };
  auto retry = [](std::uint64_t ms) {
    return altered<Message::PairingRequired>([ms](auto& m) { m.payload.retry_after_ms = ms; });
  };
  auto timeout = [](std::uint64_t ms) { return altered<Message::Invoke>([ms](auto& m) { m.params.timeout_ms = ms; }); };
  expect_rows({
      {"heartbeat 999", heartbeat(999), "invalid heartbeat interval"},
      {"heartbeat 1000", heartbeat(1000), ""},
      {"heartbeat 60000", heartbeat(60000), ""},
      {"heartbeat 60001", heartbeat(60001), "invalid heartbeat interval"},
      {"retryAfterMs 249", retry(249), "invalid Gateway pairing retry interval"},
      {"retryAfterMs 250", retry(250), ""},
      {"retryAfterMs 60000", retry(60000), ""},
      {"retryAfterMs 60001", retry(60001), "invalid Gateway pairing retry interval"},
      {"timeoutMs 499", timeout(499), "invalid request timeout"},
      {"timeoutMs 500", timeout(500), ""},
      {"timeoutMs 120000", timeout(120000), ""},
      {"timeoutMs 120001", timeout(120001), "invalid request timeout"},
  });
}

// Two rules overlap in this table. The request and channel ids must be both present or both
// absent, and a channel id that is present must not be 0. The row with channel 0 and code "x"
// breaks the channel rule and the code rule at once and expects the channel error, which fixes the
// order of those checks.
TEST(GatewayMessageValidation, ErrorMessages) {
  auto error = [](auto change) { return altered<Message::Error>(change); };
  // The code may have 1 to 64 characters. An empty code gets the length error and not the
  // character error, so the two texts can't be swapped freely.
  auto code = [&](std::string text) { return error([text](auto& m) { m.code = text; }); };
  // The message text, unlike the code, has one error for both ends: empty and 2,049 bytes give the
  // same text, while 2,048 bytes pass.
  expect_rows({
      {"upper-case code", code("INVALID_REQUEST"), ""},
      {"digits in code", code("E_42"), ""},
      {"lower-case code", code("invalid_request"), "invalid error code characters"},
      {"code with a hyphen", code("INVALID-REQUEST"), "invalid error code characters"},
      {"empty code", code(""), "invalid error code length"},
      {"code of 64", code(bytes(64, 'A')), ""},
      {"code of 65", code(bytes(65, 'A')), "invalid error code length"},
      {"request id alone", error([](auto& m) { m.channel_id.reset(); }),
       "request and channel ids must be provided together"},
      {"channel id alone", error([](auto& m) { m.request_id.reset(); }),
       "request and channel ids must be provided together"},
      {"channel 0", error([](auto& m) { m.channel_id = 0; }), "channel id must be greater than zero"},
      {"channel 0 before the code", error([](auto& m) { m.channel_id = 0, m.code = "x"; }),
       "channel id must be greater than zero"},
      {"neither id", session_error(), ""},
      {"empty message", error([](auto& m) { m.message.clear(); }), "invalid error message"},
      {"message of 2048", error([](auto& m) { m.message = bytes(2048); }), ""},
      {"message of 2049", error([](auto& m) { m.message = bytes(2049); }), "invalid error message"},
  });
}

// A list must name 1 to 256 deployments, each once. The count is judged before duplicates are
// looked for, so a list that is both too long and repeated gets the count error.
TEST(GatewayMessageValidation, DeploymentLists) {
  // The inner lambda refers to the parameter ids, so the change has to be applied before this
  // lambda returns.
  auto listing = [](std::vector<Uuid> ids) {
    return altered<Message::RuntimeConfigChanged>([&](auto& m) { m.payload.deployment_ids = ids; });
  };
  // Overwriting the last id keeps the count at the permitted 256, which leaves the duplicate as
  // the only fault. The two equal ids sit at opposite ends, so a search that compared only
  // neighbours, or stopped early, would miss them.
  std::vector<Uuid> repeated = distinct_ids(256);
  repeated.back() = repeated.front();
  // This list breaks both rules: it has 257 entries, and the first two are equal.
  std::vector<Uuid> long_and_repeated = distinct_ids(257);
  long_and_repeated[1] = long_and_repeated[0];
  expect_rows({
      {"256 ids", listing(distinct_ids(256)), ""},
      {"257 ids", listing(distinct_ids(257)), "runtime configuration notification must name deployments"},
      {"257 ids with duplicates", listing(long_and_repeated),
       "runtime configuration notification must name deployments"},
      {"no ids", listing({}), "runtime configuration notification must name deployments"},
      {"one id twice", listing({kRequest, kOther, kRequest}), "runtime configuration notification contains duplicates"},
      {"duplicate at the end", listing(repeated), "runtime configuration notification contains duplicates"},
  });
}

// The 16 MiB values are changed in place: copies of them would dominate the test's time.
TEST(GatewayMessageValidation, InvocationDataAtTheLimit) {
  constexpr std::size_t kData = 16 * 1024 * 1024;
  Message invoke = sample<Message::Invoke>();
  // A reference into the message itself, so each change below is seen by the next validate() call
  // without rebuilding the message.
  Json& input = invoke.get_if<Message::Invoke>()->params.input;
  input = object_of_size(kData);
  EXPECT_TRUE(invoke.validate().has_value());
  // An 'x' needs no escaping in JSON, so the serialized input grows by exactly one byte, from
  // 16,777,216 to 16,777,217, and crosses the limit. get_ref gives access to the stored string, so
  // the big text isn't copied.
  input["data"].get_ref<std::string&>().push_back('x');
  EXPECT_EQ(outcome(invoke.validate()), "input is too large");
  // A null input is accepted too. The assignment also drops the large value before the second one
  // is built for the output.
  input = Json();
  EXPECT_TRUE(invoke.validate().has_value());

  Message result = sample<Message::InvokeResult>();
  Json& output = result.get_if<Message::InvokeResult>()->payload.output;
  // The output of a result has the same limit as the input of an invocation, but an error text of
  // its own.
  output = object_of_size(kData);
  EXPECT_TRUE(result.validate().has_value());
  output["data"].get_ref<std::string&>().push_back('x');
  EXPECT_EQ(outcome(result.validate()), "output is too large");
}

// A binary input's base64 text has a limit of its own: the largest one (12,582,912 bytes) passes
// with its wrapper, whose other members get MAX_BINARY_INPUT_WRAPPER_BYTES of compact JSON.
TEST(GatewayMessageValidation, BinaryInputTextAtTheLimit) {
  // Base64 turns 12,582,912 bytes into 16,777,216 characters, which alone is 16 MiB. With any
  // wrapper around it the JSON text is longer than ordinary input may be, so this form passes only
  // because text and wrapper are measured separately.
  Message invoke = sample<Message::Invoke>();
  Json& input = invoke.get_if<Message::Invoke>()->params.input;
  input = Json::object({{"_wexoBinary", Json::object({{"data", std::string(MAX_RELAY_BINARY_INPUT_CHARS, 'A')},
                                                      {"encoding", "base64"},
                                                      {"metadata", nullptr}})}});
  EXPECT_EQ(outcome(invoke.validate()), "");
  std::string& data = input["_wexoBinary"]["data"].get_ref<std::string&>();
  // One character more than the text may have. It is removed again below, so that the wrapper
  // checks start from a text that is exactly at its limit.
  data.push_back('A');
  EXPECT_EQ(outcome(invoke.validate()), "input is too large");
  data.pop_back();
  // {"_wexoBinary":{"data":"","encoding":"base64","metadata":""}} around the text and the metadata.
  const std::size_t wrapper = 61;
  // The 61 bytes are 15 up to the inner brace, 11 for the data member with its comma, 20 for the
  // encoding, 13 for the metadata and 2 closing braces. The empty quotes of both strings are
  // included. Filling the metadata with the remainder brings the wrapper to exactly its maximum,
  // and the single 'm' added afterwards takes it one byte over. Renaming or adding a wrapper
  // member changes this number.
  input["_wexoBinary"]["metadata"] = std::string(MAX_BINARY_INPUT_WRAPPER_BYTES - wrapper, 'm');
  EXPECT_EQ(outcome(invoke.validate()), "");
  input["_wexoBinary"]["metadata"].get_ref<std::string&>().push_back('m');
  EXPECT_EQ(outcome(invoke.validate()), "input is too large");
  // With a second member it is JSON input, counted whole.
  input["_wexoBinary"]["metadata"] = nullptr;
  // The metadata has just gone back to null, so the wrapper is small again and the text is still
  // at its permitted length. Only the additional member can therefore cause the refusal.
  input["other"] = 1;
  EXPECT_EQ(outcome(invoke.validate()), "input is too large");
}

// The binding has its own limit of 65,536 bytes, far below that of the input. The byte 0xFF can't
// occur in UTF-8, and such input is reported as invalid and not as too large. The row with channel
// 0 and a timeout of 1 ms holds two faults and shows that the channel id is checked before the
// timeout.
TEST(GatewayMessageValidation, Invocations) {
  auto input = [](Json value) { return altered<Message::Invoke>([&](auto& m) { m.params.input = value; }); };
  auto binding = [](Json value) { return altered<Message::Invoke>([&](auto& m) { m.params.binding = value; }); };
  expect_rows({
      {"binding of 65,536 bytes", binding(object_of_size(65536)), ""},
      {"binding of 65,537 bytes", binding(object_of_size(65537)), "binding is too large"},
      {"input not UTF-8", input(Json::object({{"q", "\xff"}})), "invalid input"},
      {"channel 0 first", altered<Message::Invoke>([](auto& m) { m.params.channel_id = 0, m.params.timeout_ms = 1; }),
       "channel id must be greater than zero"},
      {"agent id with a space", altered<Message::Invoke>([](auto& m) { m.params.agent_id = "agent 1"; }),
       "invalid agent id characters"},
      {"agent id of 2", altered<Message::Invoke>([](auto& m) { m.params.agent_id = "ab"; }), "invalid agent id length"},
      {"result channel 0", altered<Message::InvokeResult>([](auto& m) { m.payload.channel_id = 0; }),
       "channel id must be greater than zero"},
      {"cancel channel 0", altered<Message::Cancel>([](auto& m) { m.payload.channel_id = 0; }),
       "channel id must be greater than zero"},
      {"activity channel 0", altered<Message::InvocationActivity>([](auto& m) { m.payload.channel_id = 0; }),
       "channel id must be greater than zero"},
  });
}

TEST(GatewayMessageValidation, Handshake) {
  // Several changes index agents[0], and one appends an agent and then edits agents[1], so they
  // rely on the Hello sample holding an agent already.
  auto hello = [](auto change) { return altered<Message::Hello>(change); };
  // The changes to the issued authorization go through auth-> without a test, so the Welcome
  // sample must carry one. The row that resets it shows that a Welcome is valid without it.
  auto welcome = [](auto change) { return altered<Message::Welcome>(change); };
  auto challenge = [](auto change) { return altered<Message::Challenge>(change); };
  auto pairing = [](auto change) { return altered<Message::PairingRequired>(change); };
  // Filler for the agent lists. The row with 256 agents holds copies of this one and passes, so
  // validate() does not refuse repeated agent ids.
  const AgentDescriptor agent{.id = "agent-2", .name = "Two", .metadata = Json()};
  // Rows with two faults fix the order: nonce before timestamp, number of agents before their
  // contents, and an agent's id before its name. An unsupported protocol is quoted in the error,
  // but a name of 200 characters is cut to its first 128 plus "...". The audience with a NUL is
  // built with an explicit length of 3, since a plain C string would end after the "a". Optional
  // tokens and follow-ups are checked only when present.
  expect_rows({
      {"nonce of 31", challenge([](auto& m) { m.payload.nonce = bytes(31); }), "invalid challenge nonce"},
      {"nonce before timestamp", challenge([](auto& m) { m.payload.nonce = "a b", m.payload.timestamp = 0; }),
       "invalid challenge nonce"},
      {"timestamp 0", challenge([](auto& m) { m.payload.timestamp = 0; }), "challenge timestamp is required"},
      {"audience with NUL", challenge([](auto& m) { m.payload.audience = std::string("a\0b", 3); }),
       "invalid challenge audience"},
      {"audience with line feed", challenge([](auto& m) { m.payload.audience = "a\nb"; }), ""},
      {"protocol /2", hello([](auto& m) { m.params.protocol = "wexo.agent-gateway/2"; }),
       "unsupported agent gateway protocol: wexo.agent-gateway/2"},
      {"protocol with a space", hello([](auto& m) { m.params.protocol = "wexo.agent-gateway/1 "; }),
       "unsupported agent gateway protocol: wexo.agent-gateway/1 "},
      {"long protocol", hello([](auto& m) { m.params.protocol = bytes(200, 'p'); }),
       "unsupported agent gateway protocol: " + bytes(128, 'p') + "..."},
      {"no agents", hello([](auto& m) { m.params.agents.clear(); }), ""},
      {"256 agents", hello([&](auto& m) { m.params.agents.assign(256, agent); }), ""},
      {"257 agents, first faulty",
       hello([&](auto& m) { m.params.agents.assign(257, agent), m.params.agents[0].id = "x"; }),
       "too many agent gateway agents"},
      {"second agent faulty", hello([&](auto& m) { m.params.agents.push_back(agent), m.params.agents[1].name = ""; }),
       "invalid agent name"},
      {"agent id faulty before its name",
       hello([](auto& m) { m.params.agents[0].id = "a/b", m.params.agents[0].name = ""; }),
       "invalid agent id characters"},
      {"agent id of 129", hello([](auto& m) { m.params.agents[0].id = bytes(129); }), "invalid agent id length"},
      {"agent metadata of 65,536", hello([](auto& m) { m.params.agents[0].metadata = object_of_size(65536); }), ""},
      {"agent metadata of 65,537", hello([](auto& m) { m.params.agents[0].metadata = object_of_size(65537); }),
       "agent metadata is too large"},
      {"hello metadata of 65,537", hello([](auto& m) { m.params.metadata = object_of_size(65537); }),
       "agent gateway metadata is too large"},
      {"machine id", hello([](auto& m) { m.params.machine.id = "m"; }), "invalid Gateway machine id length"},
      {"public key of 31", hello([](auto& m) { m.params.machine.public_key = bytes(31); }),
       "invalid Gateway machine public key"},
      {"signature of 257", hello([](auto& m) { m.params.machine.signature = bytes(257); }),
       "invalid Gateway machine signature"},
      {"signedAt 0", hello([](auto& m) { m.params.machine.signed_at = 0; }),
       "Gateway machine signature timestamp is required"},
      {"device token of 47", hello([](auto& m) { m.params.auth.device_token = bytes(47); }),
       "invalid Gateway device token"},
      {"device token of 48", hello([](auto& m) { m.params.auth.device_token = bytes(48); }), ""},
      {"no device token", hello([](auto& m) { m.params.auth.device_token.reset(); }), ""},
      {"follow-up of 15", hello([](auto& m) { m.params.followup = bytes(15); }), "invalid Gateway follow-up"},
      {"no follow-up", hello([](auto& m) { m.params.followup.reset(); }), ""},
      {"gateway id", welcome([](auto& m) { m.payload.gateway_id = "g w"; }), "invalid agent gateway id characters"},
      {"issued token of 47", welcome([](auto& m) { m.payload.auth->device_token = bytes(47); }),
       "invalid Gateway device token"},
      {"generation 0", welcome([](auto& m) { m.payload.auth->generation = 0; }),
       "invalid Gateway authorization update"},
      {"expiresAt empty", welcome([](auto& m) { m.payload.auth->expires_at.clear(); }),
       "invalid Gateway authorization update"},
      {"expiresAt of 65", welcome([](auto& m) { m.payload.auth->expires_at = bytes(65); }),
       "invalid Gateway authorization update"},
      {"no auth update", welcome([](auto& m) { m.payload.auth.reset(); }), ""},
      {"auth URL empty", pairing([](auto& m) { m.payload.auth_url.clear(); }), "invalid Gateway authorization URL"},
      {"next step of 2", pairing([](auto& m) { m.payload.recommended_next_step = "ab"; }),
       "invalid Gateway pairing next step"},
  });
}

// Offsets may be equal, must not run backwards, and may end at most 86,400,000 ms (24 * 60 * 60 *
// 1000) in. They are checked before the message. An absent feedback message is fine, but one that
// is present must not be empty.
TEST(GatewayMessageValidation, TelemetryAndFeedback) {
  auto feedback = [](auto change) { return altered<Message::TraceApplicationFeedback>(change); };
  expect_rows({
      {"telemetry batch", altered<Message::RuntimeTelemetry>([](auto& m) { m.payload.trace_id = "ab"; }),
       "invalid runtime trace id length"},
      {"equal offsets", feedback([](auto& m) { m.payload.start_offset_ms = m.payload.end_offset_ms = 20; }), ""},
      {"end at 24 hours", feedback([](auto& m) { m.payload.end_offset_ms = 86400000; }), ""},
      {"end past 24 hours", feedback([](auto& m) { m.payload.end_offset_ms = 86400001; }),
       "application feedback offsets are out of range"},
      {"start after end", feedback([](auto& m) { m.payload.start_offset_ms = 10, m.payload.end_offset_ms = 5; }),
       "application feedback offsets are out of range"},
      {"offsets before message",
       feedback([](auto& m) { m.payload.start_offset_ms = 30, m.payload.feedback.message = ""; }),
       "application feedback offsets are out of range"},
      {"no message", feedback([](auto& m) { m.payload.feedback.message.reset(); }), ""},
      {"empty message", feedback([](auto& m) { m.payload.feedback.message = ""; }),
       "invalid application feedback message"},
      {"path of 513", feedback([](auto& m) { m.payload.feedback.path = bytes(513); }),
       "invalid application feedback path"},
  });
}

// These kinds are accepted even when default-constructed, so nothing in them is subject to a
// check, not even a nil id.
TEST(GatewayMessageValidation, SignalsPassWhateverTheyHold) {
  expect_rows({
      {"nil heartbeat", Message::Heartbeat{}, ""},
      {"nil heartbeat ack", Message::HeartbeatAck{}, ""},
      {"activity ready", Message::InvocationActivityReady{}, ""},
      {"monitoring ready", Message::RuntimeMonitoringReady{}, ""},
      {"host metrics ready", Message::RuntimeHostMetricsReady{}, ""},
  });
}

}  // namespace gateway_message_validation_test
}  // namespace wexo::protocol
