#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "gateway/protocol/frame_codec.hpp"
#include "gateway/protocol/gateway_message.hpp"
#include "tests/gateway/protocol/gateway_message_samples.hpp"

namespace wexo::protocol {
namespace gateway_message_test {

using namespace message_samples;

constexpr const char* kId = "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21";  // kRequest

// The wire text of a message (a failed expectation and "" when it does not convert).
std::string sent(const Message& message) {
  auto text = encode_gateway_message(message);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error());
  return text ? *text : "";
}

Result<Message, ProtocolError> received(std::string_view text) { return decode_gateway_message(text); }

std::string refusal(std::string_view text) {
  auto message = received(text);
  EXPECT_FALSE(message.has_value()) << text;
  return message ? "" : message.error();
}

template <class K>
K received_as(std::string_view text) {
  auto message = received(text);
  EXPECT_TRUE(message.has_value()) << text << ": " << (message ? "" : message.error());
  if (!message) return K{};
  const K* kind = message->get_if<K>();
  EXPECT_NE(kind, nullptr) << text;
  return kind ? *kind : K{};
}

// The message, or the fault, that reading a text's frame and then the frame's params or payload as
// a value gives.
Result<Message, ProtocolError> read_through_frame(std::string_view text) {
  WEXO_TRY(ProtocolFrame frame, decode_gateway_frame(text));
  return Message::from_frame(std::move(frame));
}

// Requires every text to read as read_through_frame reads it (the same message, or the same fault);
// returns how many read as a message.
std::size_t expect_read_as_through_their_frame(const std::vector<std::string>& texts) {
  std::size_t read = 0;
  for (const std::string& text : texts) {
    const auto direct = received(text);
    const auto framed = read_through_frame(text);
    EXPECT_EQ(direct.has_value(), framed.has_value()) << text << ": " << (framed ? "" : framed.error());
    if (direct.has_value() != framed.has_value()) continue;
    if (!framed) {
      EXPECT_EQ(direct.error(), framed.error()) << text;
      continue;
    }
    ++read;
    EXPECT_EQ(direct->kind().index(), framed->kind().index()) << text;
    if (direct->kind().index() != framed->kind().index()) continue;
    EXPECT_EQ(sent(*direct), sent(*framed)) << text;
    if (const auto* invoke = direct->get_if<Message::Invoke>()) {
      EXPECT_FALSE(invoke->checked_but_channel);
    }
  }
  return read;
}

std::string invoke_request(std::string_view id, std::string_view timeout = "30000") {
  return std::string(R"({"type":"req","id":")") + std::string(id) +
         R"(","method":"agent.invoke","params":{"agentId":"agent-1","binding":null,"bindingId":")" + kId +
         R"(","channelId":7,"endpointId":")" + kId + R"(","input":{"q":1},"profileId":")" + kId + R"(","timeoutMs":)" +
         std::string(timeout) + "}}";
}

TEST(GatewayMessageConversion, EveryKindRoundTrips) {
  std::set<std::size_t> kinds;
  for (const Message& message : every_kind()) {
    const std::string text = sent(message);
    auto back = received(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error();
    EXPECT_EQ(back->kind().index(), message.kind().index()) << text;
    EXPECT_EQ(sent(*back), text);
    kinds.insert(message.kind().index());
  }
  EXPECT_EQ(kinds.size(), std::variant_size_v<Message::Kind>);
  EXPECT_EQ(kinds.size(), 17u);
}

TEST(GatewayMessageConversion, FramesByKind) {
  struct Case {
    Message message;
    std::string text;
  };
  const std::vector<Case> cases = {
      {sample<Message::Heartbeat>(),
       R"({"type":"event","event":"gateway.heartbeat","payload":{"sessionId":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d22"}})"},
      {sample<Message::InvocationActivityReady>(),
       R"({"type":"event","event":"agent.invocationActivity.ready","payload":{}})"},
      {sample<Message::InvokeResult>(),
       std::string(R"({"type":"res","id":")") + kId + R"(","ok":true,"payload":{"channelId":7,"output":{"a":"hi"}}})"},
      {sample<Message::Error>(),
       std::string(R"({"type":"res","id":")") + kId +
           R"(","ok":false,"error":{"code":"INVALID_REQUEST","message":"input is not valid","details":{"channelId":7}}})"},
      {session_error(),
       R"({"type":"event","event":"gateway.error","payload":{"code":"SESSION_REPLACED","message":"replaced"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(sent(c.message), c.text);

  const std::string hello = sent(sample<Message::Hello>());
  EXPECT_EQ(hello.rfind(R"({"type":"req","id":"gateway.hello","method":"gateway.hello","params":{"agents":)", 0), 0u)
      << hello;
  EXPECT_EQ(
      sent(sample<Message::Invoke>()),
      std::string(R"({"type":"req","id":")") + kId +
          R"(","method":"agent.invoke","params":{"agentId":"agent-1","binding":{"providerKey":"k"},"bindingId":")" +
          kId + R"(","channelId":7,"endpointId":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d23","input":{"q":"hello"},)" +
          R"("profileId":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d22","timeoutMs":30000}})");
  const std::string welcome = sent(sample<Message::Welcome>());
  EXPECT_EQ(welcome.rfind(R"({"type":"res","id":"gateway.hello","ok":true,"payload":{"auth":)", 0), 0u) << welcome;
}

// Invocation requests, results and activity events are written without their frame built first: the same text as the
// frame into_frame builds, encoded, and the same faults.
TEST(GatewayMessageConversion, RelayedCallFramesAreWrittenAsTheirFrames) {
  const auto through_frame = [](const Message& message) -> Result<std::string, ProtocolError> {
    WEXO_TRY(ProtocolFrame frame, message.into_frame());
    return encode_gateway_frame(frame);
  };
  const Json outputs[] = {
      Json(),
      Json::object(),
      Json::array(),
      Json(-3),
      json::json_unsigned(18446744073709551615ull),
      json::json_float(0.1),
      Json("tab\t quote\" slash\\ \u00e9 \U0001F600 \u0001"),
      json::read_json(R"({"z":[1,{"b":null,"a":true}],"A":"x","\u00e9":{},"a\"b":[]})").value(),
      json::read_json(R"({"id":"chatcmpl-1","choices":[{"index":0,"message":{"role":"assistant","content":"Hi"}}],)"
                      R"("usage":{"prompt_tokens":1,"completion_tokens":4,"total_tokens":5}})")
          .value(),
  };
  std::vector<Message> messages;
  for (const Json& output : outputs) {
    for (const std::uint64_t channel : {1ull, 7ull, 18446744073709551615ull}) {
      messages.push_back(altered<Message::InvokeResult>([&](Message::InvokeResult& m) {
        m.payload.output = output;
        m.payload.channel_id = channel;
      }));
    }
  }
  for (const std::uint64_t channel : {0ull, 1ull, 7ull, 18446744073709551615ull}) {
    messages.push_back(
        altered<Message::InvocationActivity>([&](Message::InvocationActivity& m) { m.payload.channel_id = channel; }));
    messages.push_back(
        altered<Message::InvokeResult>([&](Message::InvokeResult& m) { m.payload.channel_id = channel; }));
  }
  // Over the size bound of an output.
  messages.push_back(altered<Message::InvokeResult>(
      [](Message::InvokeResult& m) { m.payload.output = Json(std::string(17 * 1024 * 1024, 'x')); }));
  // Invocation requests: every shape of value as the input and as the binding, channel ids, agent
  // ids and timeouts at their bounds, a binding and an input over theirs.
  for (const Json& value : outputs) {
    messages.push_back(altered<Message::Invoke>([&](Message::Invoke& m) { m.params.input = value; }));
    messages.push_back(altered<Message::Invoke>([&](Message::Invoke& m) { m.params.binding = value; }));
  }
  for (const std::uint64_t channel : {0ull, 1ull, 18446744073709551615ull}) {
    messages.push_back(altered<Message::Invoke>([&](Message::Invoke& m) { m.params.channel_id = channel; }));
  }
  for (const std::uint64_t timeout : {499ull, 500ull, 120000ull, 120001ull}) {
    messages.push_back(altered<Message::Invoke>([&](Message::Invoke& m) { m.params.timeout_ms = timeout; }));
  }
  for (const std::string& agent : {std::string("abc"), std::string("agent.with-dots_and:colons"), std::string(128, 'a'),
                                   std::string(), std::string("ab"), std::string(129, 'a')}) {
    messages.push_back(altered<Message::Invoke>([&](Message::Invoke& m) { m.params.agent_id = agent; }));
  }
  messages.push_back(altered<Message::Invoke>([](Message::Invoke& m) {
    m.params.input =
        json::read_json(R"({"_wexoBinary":{"data":"aGk=","encoding":"base64","metadata":{"b":1,"a":2}}})").value();
  }));
  messages.push_back(
      altered<Message::Invoke>([](Message::Invoke& m) { m.params.binding = Json(std::string(64 * 1024, 'b')); }));
  messages.push_back(
      altered<Message::Invoke>([](Message::Invoke& m) { m.params.input = Json(std::string(17 * 1024 * 1024, 'x')); }));
  std::size_t refused = 0;
  for (const Message& message : messages) {
    const auto direct = encode_gateway_message(message);
    const auto framed = through_frame(message);
    ASSERT_EQ(direct.has_value(), framed.has_value()) << (framed ? *framed : framed.error());
    if (!framed) {
      ++refused;
      EXPECT_EQ(direct.error(), framed.error());
      continue;
    }
    EXPECT_EQ(*direct, *framed);
    auto back = received(*direct);
    ASSERT_TRUE(back.has_value()) << *direct << ": " << back.error();
    EXPECT_EQ(back->kind().index(), message.kind().index());
  }
  // Channel id 0 on all three kinds, the oversized output, binding and input, the two timeouts and
  // three agent ids out of bounds.
  EXPECT_EQ(refused, 11u);
  EXPECT_EQ(
      sent(sample<Message::InvocationActivity>()),
      std::string(R"({"type":"event","event":"agent.invocationActivity","payload":{"channelId":7,"requestId":")") +
          kId + R"("}})");
}

// An invocation request is read in one pass when it opens as the Server writes it: every text gives
// the message, or the fault, that reading its frame and then the frame's params as a value gives.
TEST(GatewayMessageConversion, InvocationRequestsReadAsThroughTheirFrame) {
  const std::string head = std::string(R"({"type":"req","id":")") + kId + R"(","method":"agent.invoke","params":)";
  const std::string uuid = std::string("\"") + kId + "\"";
  // The params of the sample with one member's text replaced.
  const auto params_with = [&](std::string_view name, std::string_view value) {
    std::map<std::string, std::string> members = {{"agentId", R"("agent-1")"}, {"binding", R"({"providerKey":"k"})"},
                                                  {"bindingId", uuid},         {"channelId", "7"},
                                                  {"endpointId", uuid},        {"input", R"({"q":"hello"})"},
                                                  {"profileId", uuid},         {"timeoutMs", "30000"}};
    if (value.empty()) {
      members.erase(std::string(name));
    } else {
      members[std::string(name)] = std::string(value);
    }
    std::string out = "{";
    for (const auto& [key, text] : members) out += (out.size() > 1 ? ",\"" : "\"") + key + "\":" + text;
    return out + "}";
  };
  const std::string params = params_with("agentId", R"("agent-1")");
  std::vector<std::string> texts = {
      sent(sample<Message::Invoke>()),
      head + params + "}",
      head + params + "} \n",
      head + params + "}x",
      head + params + "}}",
      head + params,
      head + params + R"(,"extra":1})",
      head + params + R"(,"method":"agent.invoke"})",
      head + params + R"(,"type":"req"})",
      head + params + R"(,"params":{}})",
      head + "null}",
      head + "{}}",
      head + "[]}",
      head + "7}",
      head + R"([7,")" + kId + R"(",")" + kId + R"(",")" + kId + R"(","agent-1",null,{"q":1},30000]})",
      head + R"([7,")" + kId + R"(",")" + kId + R"(",")" + kId + R"(","agent-1",null,{"q":1}]})",
      head + R"([7,")" + kId + R"(",")" + kId + R"(",")" + kId + R"(","agent-1",null,{"q":1},30000,1]})",
      head + params.substr(0, params.size() - 1) + R"(,"agentId":"agent-2"})",
      head + params.substr(0, params.size() - 1) + R"(,"extra":1})",
      head + params.substr(0, params.size() - 1) + R"(,"channelId":0})",
      std::string(R"({"type":"req","id":"8F14E45F-CEEA-467F-A4B2-3B7E0A5C9D21","method":"agent.invoke","params":)") +
          params + "}",
      std::string(R"({"type":"req","id":")") + std::string(36, 'x') + R"(","method":"agent.invoke","params":)" +
          params + "}",
      std::string(
          R"({"type":"req","id":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d2\u0031","method":"agent.invoke","params":)") +
          params + "}",
      std::string(R"({"type":"req","id":"gateway.hello","method":"gateway.hello","params":{}})"),
  };
  const std::string long_binding = "\"" + std::string(64 * 1024, 'b') + "\"";
  // Bindings of numbers the writer spells four to five times longer than they were sent ("1e15" is
  // written "1000000000000000.0"): 3,449 of them come to 65,532 bytes, within the 64 KiB limit,
  // 3,450 to 65,551, over it, from texts of about 17 KiB.
  const auto spelled_longer = [](std::size_t count) {
    std::string out = "[1e15";
    for (std::size_t i = 1; i < count; ++i) out += ",1e15";
    return out + "]";
  };
  const std::string long_spelled_binding = spelled_longer(3450);
  const std::string spelled_binding = spelled_longer(3449);
  const std::pair<std::string_view, std::string_view> members[] = {
      {"channelId", "0"},
      {"channelId", "-0"},
      {"channelId", "-1"},
      {"channelId", "1.0"},
      {"channelId", "1e2"},
      {"channelId", "18446744073709551615"},
      {"channelId", "18446744073709551616"},
      {"channelId", R"("7")"},
      {"channelId", "null"},
      {"channelId", ""},
      {"timeoutMs", "499"},
      {"timeoutMs", "120000"},
      {"timeoutMs", "120001"},
      {"timeoutMs", "3e4"},
      {"agentId", R"("agent\u002d1")"},
      {"agentId", R"("ab")"},
      {"agentId", "null"},
      {"agentId", "7"},
      {"bindingId", R"("not-a-uuid")"},
      {"bindingId", R"("8F14E45F-CEEA-467F-A4B2-3B7E0A5C9D21")"},
      {"endpointId", "null"},
      {"profileId", ""},
      {"binding", "null"},
      {"binding", ""},
      {"binding", R"({"b":1,"b":2,"a":[1.5,-0,-0.0,1e400]})"},
      {"binding", long_binding},
      {"binding", long_spelled_binding},
      {"binding", spelled_binding},
      {"input", R"({"q":1,"q":2})"},
      {"input", R"({"_wexoBinary":{"data":"aGk=","encoding":"base64","metadata":{"b":1,"a":2}}})"},
      {"input", R"("tab\t \u00e9 \ud83d\ude00")"},
      {"input", R"("\ud83d")"},
      {"input", "[1,]"},
      {"input", ""},
  };
  for (const auto& [name, value] : members) texts.push_back(head + params_with(name, value) + "}");
  // Bindings nested up to and past the depth a frame may hold.
  for (const std::size_t depth : {125u, 126u, 127u, 128u}) {
    texts.push_back(head + params_with("binding", std::string(depth, '[') + std::string(depth, ']')) + "}");
  }
  EXPECT_EQ(expect_read_as_through_their_frame(texts), 16u);
}

// Invocation results and activity events are read in one pass when they open as a gateway writes
// them: every text gives the message, or the fault, that reading its frame and then the frame's
// payload as a value gives.
TEST(GatewayMessageConversion, InvocationResultsAndActivitiesReadAsThroughTheirFrame) {
  const std::string result = std::string(R"({"type":"res","id":")") + kId + R"(","ok":true,"payload":)";
  const std::string activity = R"({"type":"event","event":"agent.invocationActivity","payload":)";
  const std::string uuid = std::string("\"") + kId + "\"";
  std::vector<std::string> texts = {
      sent(sample<Message::InvokeResult>()),
      sent(sample<Message::InvocationActivity>()),
      result + R"({"channelId":7,"output":{"b":[1,2.5,-0,1e400],"a":"x"}}})",
      result + R"({"channelId":7,"output":null}} )" + "\n",
      result + R"({"output":{"q":1},"channelId":7}})",
      result + R"([7,{"q":1}]})",
      result + R"([7]})",
      result + R"([7,{"q":1},3]})",
      result + R"({"channelId":7,"output":{"q":1,"q":2}}})",
      result + R"({"channelId":7,"channelId":8,"output":1}})",
      result + R"({"channelId":7,"output":1,"extra":1}})",
      result + R"({"channelId":7}})",
      result + R"({"channelId":0,"output":1}})",
      result + R"({"channelId":-1,"output":1}})",
      result + R"({"channelId":1.0,"output":1}})",
      result + R"({"channelId":1e2,"output":1}})",
      result + R"({"channelId":"7","output":1}})",
      result + R"({"channelId":18446744073709551615,"output":1}})",
      result + R"({"channelId":18446744073709551616,"output":1}})",
      result + R"({"channelId":7,"output":"\ud83d"}})",
      result + R"({"channelId":7,"output":"tab\t \u00e9 \ud83d\ude00"}})",
      result + R"({"channelId":7,"output":[1,]}})",
      result + R"({"channelId":7,"output":1})",
      result + R"({"channelId":7,"output":1}}x)",
      result + R"({"channelId":7,"output":1}}})",
      result + "null}",
      result + "{}}",
      result + "7}",
      result + R"({"channelId":7,"output":1},"error":{"code":"X","message":"m"}})",
      result + R"({"channelId":7,"output":1},"ok":true})",
      result + R"({"channelId":7,"output":1},"id":"x"})",
      std::string(R"({"type":"res","id":")") + kId + R"(","ok":false,"payload":{"channelId":7,"output":1}})",
      std::string(R"({"type":"res","id":"8F14E45F-CEEA-467F-A4B2-3B7E0A5C9D21","ok":true,"payload":)") +
          R"({"channelId":7,"output":1}})",
      std::string(R"({"type":"res","id":")") + std::string(36, 'x') +
          R"(","ok":true,"payload":{"channelId":7,"output":1}})",
      std::string(R"({"type":"res","id":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d2\u0031","ok":true,"payload":)") +
          R"({"channelId":7,"output":1}})",
      activity + R"({"channelId":7,"requestId":)" + uuid + "}}",
      activity + R"({"requestId":)" + uuid + R"(,"channelId":7}})",
      activity + "[7," + uuid + "]}",
      activity + "[" + uuid + ",7]}",
      activity + R"({"channelId":0,"requestId":)" + uuid + "}}",
      activity + R"({"channelId":7,"requestId":"not-a-uuid"}})",
      activity + R"({"channelId":7,"requestId":)" + uuid + R"(,"channelId":8}})",
      activity + R"({"channelId":7,"requestId":)" + uuid + R"(,"extra":1}})",
      activity + R"({"channelId":7}})",
      activity + R"({"channelId":7,"requestId":)" + uuid + R"(},"seq":4})",
      activity + R"({"channelId":7,"requestId":)" + uuid + R"(},"stateVersion":{"presence":1,"health":2}})",
      activity + R"({"channelId":7,"requestId":)" + uuid + R"(},"event":"gateway.heartbeat"})",
      activity + R"({"channelId":7,"requestId":)" + uuid + "}",
      activity + "null}",
      R"({"type":"event","event":"agent.invocationActivity.ready","payload":{}})",
  };
  // Outputs nested up to and past the depth a frame may hold.
  for (const std::size_t depth : {124u, 125u, 126u, 127u}) {
    texts.push_back(result + R"({"channelId":7,"output":)" + std::string(depth, '[') + std::string(depth, ']') + "}}");
  }
  EXPECT_EQ(expect_read_as_through_their_frame(texts), 21u);
}

// A request checked before its relay opened (validate() passed with channel id 1) and then given
// its channel: its text, or its refusal for channel id 0, is the one the whole check gives; beyond
// the channel its sender's check is trusted, so a binding over its bound is written as it is.
TEST(GatewayMessageConversion, AnInvocationCheckedBeforeItsChannelChecksOnlyTheChannel) {
  const Json values[] = {
      Json(),
      Json(-3),
      Json("tab\t quote\" slash\\ \u00e9 \U0001F600 \u0001"),
      json::read_json(R"({"z":[1,{"b":null,"a":true}],"A":"x","\u00e9":{},"a\"b":[]})").value(),
      json::read_json(R"({"_wexoBinary":{"data":"aGk=","encoding":"base64","metadata":{"b":1,"a":2}}})").value(),
  };
  std::size_t refused = 0;
  for (const Json& value : values) {
    for (const std::uint64_t channel : {0ull, 1ull, 7ull, 18446744073709551615ull}) {
      SCOPED_TRACE(json::write_json(value) + " on channel " + std::to_string(channel));
      Message probe = altered<Message::Invoke>([&](Message::Invoke& m) {
        m.params.input = value;
        m.params.binding = value;
        m.params.channel_id = 1;
      });
      ASSERT_TRUE(probe.validate().has_value());
      Message::Invoke checked = *probe.get_if<Message::Invoke>();
      checked.params.channel_id = channel;
      Message::Invoke whole = checked;
      checked.checked_but_channel = true;
      const auto direct = encode_gateway_message(Message(checked));
      const auto expected = encode_gateway_message(Message(whole));
      ASSERT_EQ(direct.has_value(), expected.has_value());
      if (!expected) {
        ++refused;
        EXPECT_EQ(direct.error(), expected.error());
        continue;
      }
      EXPECT_EQ(*direct, *expected);
    }
  }
  EXPECT_EQ(refused, std::size(values));
  Message::Invoke trusted = sample<Message::Invoke>();
  trusted.params.binding = Json(std::string(64 * 1024, 'b'));
  EXPECT_FALSE(encode_gateway_message(Message(trusted)).has_value());
  trusted.checked_but_channel = true;
  EXPECT_TRUE(encode_gateway_message(Message(trusted)).has_value());
}

TEST(GatewayMessageConversion, ErrorWithChannelSevenAndBack) {
  auto frame = Message(sample<Message::Error>()).into_frame();
  ASSERT_TRUE(frame.has_value());
  const auto* response = std::get_if<ResponseFrame>(&*frame);
  ASSERT_NE(response, nullptr);
  EXPECT_FALSE(response->ok);
  EXPECT_EQ(response->id, kId);
  ASSERT_TRUE(response->error.has_value());
  ASSERT_TRUE(response->error->details.has_value());
  EXPECT_EQ(json::write_json(*response->error->details), R"({"channelId":7})");
  EXPECT_FALSE(response->error->retryable.has_value());
  EXPECT_FALSE(response->error->retry_after_ms.has_value());
  EXPECT_FALSE(response->payload.has_value());

  auto back = Message::from_frame(*frame);
  ASSERT_TRUE(back.has_value()) << back.error();
  const auto* error = back->get_if<Message::Error>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->request_id, kRequest);
  EXPECT_EQ(error->channel_id, 7u);
  EXPECT_EQ(error->code, "INVALID_REQUEST");
  EXPECT_EQ(error->message, "input is not valid");
}

TEST(GatewayMessageConversion, ErrorsWithOneIdBuildNoFrame) {
  for (auto change :
       {+[](Message::Error& m) { m.request_id.reset(); }, +[](Message::Error& m) { m.channel_id.reset(); }}) {
    auto frame = altered<Message::Error>(change).into_frame();
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error(), "request and channel ids must be provided together");
  }
}

TEST(GatewayMessageConversion, RequestIdsInEveryForm) {
  const std::string upper = "8F14E45F-CEEA-467F-A4B2-3B7E0A5C9D21";
  for (const std::string& id : {std::string(kId), upper, std::string("8f14e45fceea467fa4b23b7e0a5c9d21"),
                                "{" + std::string(kId) + "}", "urn:uuid:" + std::string(kId)}) {
    EXPECT_EQ(received_as<Message::Invoke>(invoke_request(id)).request_id, kRequest) << id;
    const std::string result = R"({"type":"res","id":")" + id + R"(","ok":true,"payload":{"channelId":7,"output":1}})";
    EXPECT_EQ(received_as<Message::InvokeResult>(result).request_id, kRequest) << id;
  }
  EXPECT_EQ(refusal(invoke_request("invocation-1")), "invalid request id");
}

TEST(GatewayMessageConversion, Refusals) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string uuid_error = std::string(R"({"type":"res","id":")") + kId;
  const std::vector<Case> cases = {
      {R"({"type":"res","id":"Gateway.hello","ok":true})", "invalid request id"},
      {R"({"type":"res","id":"gateway.hello","ok":true})", "gateway.hello payload is required"},
      {R"({"type":"res","id":"gateway.hello","ok":true,"payload":{}})", "invalid gateway.hello payload"},
      {R"({"type":"res","id":"gateway.hello","ok":false})", "gateway.hello error is required"},
      {uuid_error + R"(","ok":false})", "response error is required"},
      {uuid_error + R"(","ok":false,"error":{"code":"FAILED","message":"m"}})",
       "agent.invoke error details is required"},
      {uuid_error + R"(","ok":false,"error":{"code":"FAILED","message":"m","details":{"channel":7}}})",
       "invalid agent.invoke error details"},
      {uuid_error + R"(","ok":false,"error":{"code":"FAILED","message":"m","details":{"channelId":0}}})",
       "channel id must be greater than zero"},
      {uuid_error + R"(","ok":true})", "agent.invoke payload is required"},
      {uuid_error + R"(","ok":true,"payload":{"output":1}})", "invalid agent.invoke payload"},
      {R"({"type":"event","event":"runtime.Telemetry","payload":{}})",
       "unsupported agent gateway event: runtime.Telemetry"},
      {R"({"type":"event","event":"agent.cancel"})", "agent.cancel payload is required"},
      {R"({"type":"event","event":"agent.cancel","payload":{"channelId":7}})", "invalid agent.cancel payload"},
      {R"({"type":"event","event":"agent.invocationActivity.ready"})",
       "agent.invocationActivity.ready payload is required"},
      {R"({"type":"event","event":"gateway.error","payload":null})", "invalid gateway.error payload"},
      {R"({"type":"event","event":"runtime.telemetry","payload":{"traceId":1}})", "invalid runtime.telemetry payload"},
      {R"({"type":"req","id":"1","method":"agent.Invoke"})", "unsupported agent gateway request method: agent.Invoke"},
      {R"({"type":"req","id":"gateway.hello","method":"gateway.hello"})", "gateway.hello params is required"},
      {R"({"type":"req","id":"gateway.hello","method":"gateway.hello","params":[]})", "invalid gateway.hello params"},
      {invoke_request(kId, "499"), "invalid request timeout"},
      {R"({"type":"req","id":")" + std::string(kId) + R"(","method":"agent.invoke"})",
       "agent.invoke params is required"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.expected) << c.text;
}

TEST(GatewayMessageConversion, FrameFaultsComeFirst) {
  EXPECT_EQ(refusal(""), "gateway frame is empty");
  EXPECT_EQ(refusal(R"({"type":"event","event":"agent.cancel","payload":{},"extra":1})"), "invalid gateway frame");
  EXPECT_EQ(refusal(R"({"type":"event","event":"","payload":{}})"), "event name must not be empty");
}

TEST(GatewayMessageConversion, PeerNamesAreClippedInErrorTexts) {
  const std::string name(1000, 'e');
  EXPECT_EQ(refusal(R"({"type":"event","event":")" + name + R"(","payload":{}})"),
            "unsupported agent gateway event: " + std::string(128, 'e') + "...");
  // A cut never splits a character: 127 ASCII bytes, then a two-byte character.
  const std::string method = std::string(127, 'm') + "\xc3\xa9" + "tail";
  EXPECT_EQ(refusal(R"({"type":"req","id":"1","method":")" + method + R"("})"),
            "unsupported agent gateway request method: " + std::string(127, 'm') + "...");
}

TEST(GatewayMessageConversion, HelloFailures) {
  Message hello = altered<Message::Hello>([](auto& m) { m.params.protocol = "wexo.agent-gateway/2"; });
  auto frame = hello.into_frame();
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error(), "unsupported agent gateway protocol: wexo.agent-gateway/2");

  // The same hello as a peer would send it.
  std::string text = sent(sample<Message::Hello>());
  text.replace(text.find("wexo.agent-gateway/1"), 20, "wexo.agent-gateway/2");
  EXPECT_EQ(refusal(text), "unsupported agent gateway protocol: wexo.agent-gateway/2");

  std::string short_token = sent(sample<Message::Hello>());
  short_token.replace(short_token.find(bytes(64, 't')), 64, bytes(47, 't'));
  EXPECT_EQ(refusal(short_token), "invalid Gateway device token");

  // Any non-empty id still reads as the hello.
  std::string other_id = sent(sample<Message::Hello>());
  other_id.replace(other_id.find(R"("id":"gateway.hello")"), 20, R"("id":"hello-7")");
  EXPECT_NE(received_as<Message::Hello>(other_id).params.machine.id, "");

  // A refused hello becomes an error without ids; details, retry hints and a payload are dropped.
  const auto error = received_as<Message::Error>(
      R"({"type":"res","id":"gateway.hello","ok":false,"payload":{},"error":{"code":"UNAUTHORIZED",)"
      R"("message":"no","details":{"channelId":7},"retryable":true,"retryAfterMs":5}})");
  EXPECT_FALSE(error.request_id.has_value());
  EXPECT_FALSE(error.channel_id.has_value());
  EXPECT_EQ(error.code, "UNAUTHORIZED");
}

TEST(GatewayMessageConversion, EventsIgnoreSequenceAndStateVersion) {
  const auto ready = received_as<Message::InvocationActivityReady>(
      R"({"type":"event","event":"agent.invocationActivity.ready","payload":{},"seq":4,)"
      R"("stateVersion":{"presence":1,"health":2}})");
  (void)ready;
  const auto beat = received_as<Message::HeartbeatAck>(
      R"({"type":"event","event":"gateway.heartbeatAck","payload":{"sessionId":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d22"},"seq":9})");
  EXPECT_EQ(beat.payload.session_id, kSession);
}

TEST(GatewayMessageConversion, Senders) {
  const std::vector<GatewayMessageSender> expected = {
      GatewayMessageSender::server,  GatewayMessageSender::gateway, GatewayMessageSender::server,
      GatewayMessageSender::server,  GatewayMessageSender::server,  GatewayMessageSender::gateway,
      GatewayMessageSender::gateway, GatewayMessageSender::server,  GatewayMessageSender::server,
      GatewayMessageSender::gateway, GatewayMessageSender::server,  GatewayMessageSender::gateway,
      GatewayMessageSender::server,  GatewayMessageSender::server,  GatewayMessageSender::server,
      GatewayMessageSender::gateway, GatewayMessageSender::server,  GatewayMessageSender::server};
  const std::vector<Message> messages = every_kind();
  ASSERT_EQ(messages.size(), expected.size());
  for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].sender(), expected[i]) << i;
}

}  // namespace gateway_message_test
}  // namespace wexo::protocol
