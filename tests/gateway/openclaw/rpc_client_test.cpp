// The OpenClaw RPC client against the scripted RPC stand-in: texts, handshake, frames and the
// agent-file, agent-list and tools-catalog operations.

#include <gtest/gtest.h>

#include <thread>

#include "common/json/codec.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "gateway/openclaw/identity_file.hpp"
#include "gateway/openclaw/rpc_client.hpp"
#include "gateway/openclaw/rpc_records.hpp"
#include "gateway/openclaw/rpc_texts.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/scripted_openclaw_gateway.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::openclaw {
namespace rpc_client_test {

using wexo::testing::OpenClawRpcSend;
using wexo::testing::rpc_error;
using wexo::testing::rpc_event;
using wexo::testing::rpc_ok;

// Checks the OpenClaw RPC client from the inside out: first the pure text and record functions on
// literal JSON, then whole connections to a scripted gateway on loopback. The connection tests
// share a fixture that owns the I/O, the gateway, a device identity and the endpoint. A test
// scripts the gateway's answer to a method, runs the client operation to completion, then compares
// the result and often the requests the gateway recorded. Scripts must be set before the call they
// answer. Request ids count up per connection from wexo-1, which the handshake takes, so the
// expected ids depend on the order of calls.
Json parsed(std::string_view text) { return json::read_json(text).value(); }

TEST(OpenClawRpcTexts, AddressCleaningPairingAndToolResults) {
  // A host with colons gets square brackets, otherwise its last group would run into the port.
  EXPECT_EQ(openclaw_ws_url({"fe80::1", 18789}), "ws://[fe80::1]:18789/");
  EXPECT_EQ(openclaw_ws_url({"127.0.0.1", 18789}), "ws://127.0.0.1:18789/");
  EXPECT_EQ(openclaw_ws_url({"localhost", 9}), "ws://localhost:9/");

  EXPECT_EQ(sanitize_rpc_error_message(std::string(600, 'x')), std::string(512, 'x'));
  EXPECT_EQ(sanitize_rpc_error_message(" \t\x01\n \x7f  "), "");
  // The bytes C2 85 and C2 9F are the UTF-8 forms of the control characters U+0085 and U+009F, and
  // both go. Of the escape sequence only the ESC byte is dropped, so `[0m` stays, as do the two
  // inner spaces.
  EXPECT_EQ(sanitize_rpc_error_message("\xC2\x85 bad\x1b[0m  input \xC2\x9F"), "bad[0m  input");
  // Dropped control characters do not count towards the 512; the cut comes before the trim.
  EXPECT_EQ(sanitize_rpc_error_message(std::string(10, '\x02') + std::string(511, 'a') + " b"), std::string(511, 'a'));
  // Lone C3 bytes are not valid UTF-8, yet they come back unchanged: 300 bytes in, 300 bytes out.
  EXPECT_EQ(sanitize_rpc_error_message(std::string(300, '\xC3')), std::string(300, '\xC3'));

  // request_id_json is pasted into the frame as raw JSON, so a string id brings its own quotes and
  // the row `7` gives a number.
  struct Case {
    std::string request_id_json;
    std::string text;
  };
  const std::string pairing =
      "OpenClaw connect failed: device pairing required. Run `openclaw devices approve r1` "
      "on the OpenClaw host, then retry";
  // An id is trimmed before it is judged. An inner space, a slash, a leading dash, a 129th
  // character or a non-string value makes it unusable, and the gateway's own message is then shown
  // in place of the command.
  const Case cases[] = {
      {R"("r1")", pairing},
      {R"("  r1 ")", pairing},
      {R"("r 1")", "OpenClaw connect failed: needs pairing"},
      {R"("r/1")", "OpenClaw connect failed: needs pairing"},
      {"\"" + std::string(129, 'r') + "\"", "OpenClaw connect failed: needs pairing"},
      {R"("-r1")", "OpenClaw connect failed: needs pairing"},
      {"7", "OpenClaw connect failed: needs pairing"},
  };
  for (const Case& c : cases) {
    const Json frame =
        parsed(R"({"error":{"details":{"code":"PAIRING_REQUIRED","requestId":)" + c.request_id_json + "}}}");
    EXPECT_EQ(openclaw_connect_error_message(frame, "needs pairing"), c.text) << c.request_id_json;
  }
  // The prefix `a.b:c_d-` has 8 characters and substr(8) leaves 120, so the id is exactly 128
  // long, the longest accepted. The frame has no code, which shows that a usable request id alone
  // is enough for the pairing text.
  const std::string long_id(128, 'a');
  EXPECT_EQ(openclaw_connect_error_message(
                parsed(R"({"error":{"details":{"requestId":"a.b:c_d-)" + long_id.substr(8) + R"("}}})"), "m"),
            "OpenClaw connect failed: device pairing required. Run `openclaw devices approve a.b:c_d-" +
                long_id.substr(8) + "` on the OpenClaw host, then retry");

  // A successful call without an output counts as a null result, not as an error.
  EXPECT_EQ(json::write_json(tools_invoke_output(parsed(R"({"ok":true})")).value()), "null");
  EXPECT_EQ(json::write_json(tools_invoke_output(parsed(R"({"ok":true,"output":{"a":[1]}})")).value()), R"({"a":[1]})");
  // Only the boolean true means success; the string "true" is a rejection.
  EXPECT_EQ(tools_invoke_output(parsed(R"({"ok":"true"})")).error(),
            "OpenClaw tools.invoke failed: tool invocation was rejected");
  // The message is cleaned first, and a blank remainder gives way to the general text.
  EXPECT_EQ(tools_invoke_output(parsed(R"({"ok":false,"error":{"message":" \u0007 "}})")).error(),
            "OpenClaw tools.invoke failed: tool invocation was rejected");
  EXPECT_EQ(tools_invoke_output(parsed(R"({"ok":false,"error":{"message":" denied "}})")).error(),
            "OpenClaw tools.invoke failed: denied");
}

TEST(OpenClawRpcRecords, RepliesReadIntoRecords) {
  const auto files = json::decode_record_from_value<AgentFilesResult>(parsed(R"({"files":[]})"));
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->files.empty());

  struct Case {
    std::string file;
    bool valid;
  };
  // The name and the missing flag are required. size, updatedAtMs and content may be absent or
  // null, but a present value must have the right type: -1 and 1.5 are no size, and "1" is no
  // time. Unknown keys such as `other` are ignored.
  const Case file_cases[] = {
      {R"({"name":"USER.md","missing":true})", true},
      {R"({"name":"USER.md","missing":false,"size":null,"updatedAtMs":null,"content":null,"other":[1]})", true},
      {R"({"name":"USER.md","missing":false,"size":12,"updatedAtMs":1700000000000,"content":"hi"})", true},
      {R"({"name":"USER.md"})", false},
      {R"({"missing":true})", false},
      {R"({"name":"USER.md","missing":false,"size":-1})", false},
      {R"({"name":"USER.md","missing":false,"size":1.5})", false},
      {R"({"name":"USER.md","missing":false,"updatedAtMs":"1"})", false},
      {R"({"name":"USER.md","missing":"no"})", false},
      {R"(["USER.md",true])", false},
  };
  for (const Case& c : file_cases) {
    EXPECT_EQ(json::decode_record_from_value<OpenClawAgentFile>(parsed(c.file)).has_value(), c.valid) << c.file;
  }
  const auto sized =
      json::decode_record_from_value<OpenClawAgentFile>(parsed(R"({"name":"a","missing":false,"size":null})"));
  ASSERT_TRUE(sized);
  // A null size reads the same as an absent one, so callers need to test only for an empty
  // optional.
  EXPECT_FALSE(sized->size.has_value());
  EXPECT_FALSE(sized->content.has_value());

  const auto agents = json::decode_record_from_value<AgentListResult>(parsed(
      R"({"agents":[{"id":"main","model":{"primary":"gpt","fallbacks":[]}},{"id":"ops","name":"Ops","workspace":"/w"}]})"));
  ASSERT_TRUE(agents);
  ASSERT_EQ(agents->agents.size(), 2u);
  // The model is kept as whatever JSON the gateway sent, here an object. Its keys are written in
  // sorted order, so `fallbacks` comes before `primary` although it was sent second.
  EXPECT_EQ(json::write_json(*agents->agents[0].model), R"({"fallbacks":[],"primary":"gpt"})");
  EXPECT_FALSE(agents->agents[0].name.has_value());
  EXPECT_EQ(agents->agents[1].workspace, "/w");
  // One agent without an id fails the whole list; the valid `main` entry is not returned alone.
  EXPECT_FALSE(json::decode_record_from_value<AgentListResult>(parsed(R"({"agents":[{"id":"main"},{"name":"x"}]})")));

  struct ToolCase {
    std::string item;
    std::string entry;  // "" when the item gives none
  };
  // An item is dropped unless its id is a non-blank string. A label that is absent or not a string
  // falls back to the trimmed id, but an empty label is kept. A risk that is not a string becomes
  // null, and a source that is not a string becomes `core`; a given source keeps its spaces.
  const ToolCase tool_cases[] = {
      {R"({"id":" t ","risk":3})", R"({"id":"t","label":"t","risk":null,"source":"core"})"},
      {R"({"id":"t","label":"","source":" plugin ","risk":"high","extra":1})",
       R"({"id":"t","label":"","risk":"high","source":" plugin "})"},
      {R"({"id":"t","label":5,"source":null})", R"({"id":"t","label":"t","risk":null,"source":"core"})"},
      {R"({"id":"   "})", ""},
      {R"({"id":7})", ""},
      {R"({"label":"x"})", ""},
      {R"("t")", ""},
  };
  for (const ToolCase& c : tool_cases) {
    const auto entry = openclaw_tool_catalog_entry(parsed(c.item));
    EXPECT_EQ(entry ? json::write_json(*entry) : std::string(), c.entry) << c.item;
  }
}

TEST(OpenClawRpcRecords, CatalogKeepsTheFirst256UsableTools) {
  Json first = Json::array();
  Json second = Json::array();
  // These two items have no usable id. They must not use up places in the limit, so the first
  // entry is still a0.
  first.push_back({{"id", " "}});
  first.push_back({{"label", "no id"}});
  for (int i = 0; i < 150; ++i) first.push_back({{"id", "a" + std::to_string(i)}});
  for (int i = 0; i < 150; ++i) second.push_back({{"id", "b" + std::to_string(i)}});
  // The second group's tools are a string and the third group is a number; both are passed over
  // without ending the walk through the groups.
  const Json payload = {{"groups", Json::array({{{"tools", first}}, {{"tools", "none"}}, 5, {{"tools", second}}})}};
  const auto entries = openclaw_tool_catalog_entries(payload);
  ASSERT_EQ(entries.size(), 256u);
  EXPECT_EQ(entries.front()["id"], "a0");
  EXPECT_EQ(entries[150]["id"], "b0");
  // The first usable group fills 150 places and leaves 106 of the 256, which are b0 to b105. The
  // limit therefore holds across groups, not for each one.
  EXPECT_EQ(entries.back()["id"], "b105");
  // Groups given as an object, or a payload of null, yield an empty catalog and no failure.
  EXPECT_TRUE(openclaw_tool_catalog_entries(parsed(R"({"groups":{"tools":[{"id":"x"}]}})")).empty());
  EXPECT_TRUE(openclaw_tool_catalog_entries(parsed("null")).empty());
}

// Member order matters here: the gateway needs the executor of io, rpc refers into the gateway,
// the identity needs home, and the endpoint needs the gateway's port. Destruction runs the other
// way, so the gateway goes before io.
struct OpenClawRpc : ::testing::Test {
  wexo::testing::TestIo io;
  wexo::testing::ScriptedOpenClawGateway gateway{io.executor()};
  wexo::testing::ScriptedOpenClawRpc& rpc = gateway.rpc();
  wexo::testing::TempDir home;
  OpenClawDeviceIdentity identity = load_or_create_openclaw_device_identity(home.path(), "app", "openclaw").value();
  OpenClawEndpoint endpoint{"127.0.0.1", gateway.port()};

  // Reads endpoint at call time, so a test can change the port first. The clock is passed by
  // reference and must outlive the client if the client keeps it; the timeout test passes a manual
  // one.
  Result<OpenClawRpcClient, std::string> connect(std::optional<std::string> token = std::nullopt,
                                                 async::Clock& clock = async::SystemClock::instance()) {
    return io.run(OpenClawRpcClient::connect(endpoint, std::move(token), identity, clock));
  }
  // Throws on a failed handshake, because the ASSERT macros can't be used in a function that
  // returns a value. The exception ends the test with the client's own error text.
  OpenClawRpcClient connected() {
    auto client = connect();
    if (!client) throw std::runtime_error(client.error());
    return std::move(client).value();
  }
  // Folds both outcomes into one string, with `connected` for success, so a table can hold either
  // in the same column.
  std::string connect_error(std::string hello_payload) {
    rpc.set_hello(std::move(hello_payload));
    auto client = connect();
    return client ? std::string("connected") : client.error();
  }
  // Requests the stand-in saw after the handshake.
  std::size_t requests_after_connect() const {
    std::size_t count = 0;
    // The comparison adds 1 for each method other than connect. The count spans every connection
    // of the fixture, not just the latest.
    for (const auto& method : rpc.methods_called()) count += method != "connect";
    return count;
  }
};

TEST_F(OpenClawRpc, HandshakeSkipsEarlierFramesAndSendsASignedConnect) {
  // None of these may be taken for the challenge. The response bears wexo-1, the id that the
  // coming connect request will use, and the blank nonce does not count as a challenge at all.
  rpc.set_before_challenge({OpenClawRpcSend::text(rpc_event("tick", "{}")),
                            OpenClawRpcSend::text(R"({"type":"res","id":"wexo-1","ok":true,"payload":{}})"),
                            OpenClawRpcSend::text(rpc_event("connect.challenge", R"({"nonce":"  "})")),
                            OpenClawRpcSend::binary("[1,2]")});
  rpc.set_nonce("  n-1 ");
  // The blanks around the token and the nonce must be gone both from the sent params and from the
  // signed text. If only one side were trimmed, the two would disagree and the proof would not
  // match.
  auto client = connect("  secret \n");
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->methods(),
            (std::set<std::string, std::less<>>{"agents.files.get", "agents.files.list", "agents.files.set",
                                                "agents.list", "tools.catalog"}));
  const auto connects = rpc.connects();
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_TRUE(connects[0].proof_valid) << connects[0].signed_text;
  EXPECT_EQ(connects[0].id, "wexo-1");
  // The params are copied so that the device part can be taken out: its signing time differs from
  // run to run, so the fixed rest is compared as one text and the device field by field.
  Json params = connects[0].params;
  const Json device = params["device"];
  params.erase("device");
  EXPECT_EQ(
      json::write_json(params),
      R"({"auth":{"token":"secret"},"caps":[],"client":{"displayName":"Wexo","id":"gateway-client","mode":"backend",)"
      R"("platform":"windows","version":"0.1.12"},"maxProtocol":4,"minProtocol":4,"role":"operator",)"
      R"("scopes":["operator.read","operator.write","operator.admin"]})");
  EXPECT_EQ(device["nonce"], "n-1");
  EXPECT_EQ(device["id"], identity.device_id());
  EXPECT_TRUE(device["signedAt"].is_number_unsigned());
  // The signing time is read back from the sent params, which proves that the signed text and the
  // request carry the same value. The text ends in a bar, so an empty last field follows
  // `windows`.
  EXPECT_EQ(connects[0].signed_text, "v3|" + std::string(identity.device_id()) +
                                         "|gateway-client|backend|operator|operator.read,operator.write,"
                                         "operator.admin|" +
                                         std::to_string(device["signedAt"].get<std::uint64_t>()) +
                                         "|secret|n-1|windows|");
  // The request frame itself: compact, keys in byte order.
  const Json frame = rpc.requests().at(0);
  EXPECT_EQ(frame["type"], "req");
  EXPECT_EQ(frame["method"], "connect");
}

TEST_F(OpenClawRpc, ABlankTokenSendsNoAuth) {
  // A token of blanks and no token at all must behave alike.
  for (std::optional<std::string> token : {std::optional<std::string>(" \t "), std::optional<std::string>()}) {
    ASSERT_TRUE(connect(token));
    const auto sent = rpc.connects().back();
    EXPECT_TRUE(sent.proof_valid);
    EXPECT_FALSE(sent.params.contains("auth"));
    // The token keeps its place in the signed text even when empty, which gives two bars in a row
    // before the nonce. Leaving the field out would shift those after it.
    EXPECT_NE(sent.signed_text.find("||nonce-1|windows|"), std::string::npos) << sent.signed_text;
  }
}

TEST_F(OpenClawRpc, HelloChecks) {
  struct Case {
    std::string hello;
    std::string outcome;
  };
  // The protocol must be written as a plain non-negative integer, so 4.0 and 4e0 are invalid
  // though they equal 4. A well-formed 3 gets its own message with the number. The features may be
  // left out, as the last row shows.
  const Case cases[] = {
      {R"({"protocol":3})", "OpenClaw Gateway negotiated unsupported protocol 3"},
      {R"({"protocol":"4"})", "OpenClaw Gateway returned an invalid hello response"},
      {R"({"protocol":4.0})", "OpenClaw Gateway returned an invalid hello response"},
      {R"({"protocol":-4})", "OpenClaw Gateway returned an invalid hello response"},
      {R"({"protocol":4e0})", "OpenClaw Gateway returned an invalid hello response"},
      {R"({"features":{"methods":["agents.list"]}})", "OpenClaw Gateway returned an invalid hello response"},
      {R"([4])", "OpenClaw Gateway returned an invalid hello response"},
      {R"({"protocol":4})", "connected"},
  };
  for (const Case& c : cases) EXPECT_EQ(connect_error(c.hello), c.outcome) << c.hello;

  // Entries that are not strings are skipped without spoiling the hello. Names are kept exactly,
  // so ` tools.catalog` with its leading space does not count as `tools.catalog`, and the call
  // below is refused.
  rpc.set_hello(
      R"({"protocol":4,"features":{"methods":["agents.list",7,{"m":"tools.catalog"}," tools.catalog",null]}})");
  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->methods(), (std::set<std::string, std::less<>>{" tools.catalog", "agents.list"}));
  auto refused = io.run(client->tools_catalog("main"));
  EXPECT_EQ(refused.error(), "OpenClaw Gateway does not advertise required method tools.catalog");
}

TEST_F(OpenClawRpc, ConnectRefusals) {
  rpc.script("connect", {OpenClawRpcSend::text(rpc_error("pair first", "PAIRING_REQUIRED", "r1"))});
  EXPECT_EQ(connect().error(),
            "OpenClaw connect failed: device pairing required. Run `openclaw devices approve r1` on the OpenClaw host, "
            "then retry");
  // An error without the pairing code and request id shows the gateway's message, trimmed.
  rpc.script("connect", {OpenClawRpcSend::text(rpc_error(" bad token ", "AUTH"))});
  EXPECT_EQ(connect().error(), "OpenClaw connect failed: bad token");
  rpc.script("connect", {OpenClawRpcSend::close()});
  EXPECT_EQ(connect().error(), "OpenClaw Gateway closed the connection");
  rpc.script("connect", {OpenClawRpcSend::text("{\"type\":")});
  // rfind with position 0 tests for a prefix. The parser's own wording follows it and is left
  // open.
  EXPECT_EQ(connect().error().rfind("OpenClaw Gateway returned invalid JSON: ", 0), 0u);
}

TEST_F(OpenClawRpc, ABlankNonceIsNoChallenge) {
  rpc.set_before_challenge({OpenClawRpcSend::text(rpc_event("connect.challenge", R"({"nonce":" \t "})"))});
  // No nonce is set for the real challenge, so the blank one above is the only candidate.
  rpc.set_nonce(std::nullopt);
  EXPECT_EQ(connect().error(), "OpenClaw Gateway did not send a connect challenge");
  // Without a nonce there is nothing to sign, so no connect request may go out.
  EXPECT_TRUE(rpc.connects().empty());
}

TEST_F(OpenClawRpc, ConnectionFailures) {
  // Points the client at a port where nothing is expected to listen. What follows the prefix below
  // comes from the failed connection and is not compared.
  endpoint.port = wexo::testing::free_loopback_port();
  const auto refused = connect();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("OpenClaw Gateway connection failed: ", 0), 0u) << refused.error();
}

TEST_F(OpenClawRpc, RequestsAreNumberedAndMatchedByTheirOwnId) {
  auto client = connected();
  rpc.set_agents(R"([{"id":"main","name":"Main","model":"gpt"}])");
  // The handshake took wexo-1, so this request is wexo-2. The client must pass over an event, a
  // late answer to wexo-1, an array, and wexo-20, which a mere prefix match would accept. The real
  // answer comes last and in a binary frame, which counts as much as a text one.
  rpc.script("agents.list",
             {OpenClawRpcSend::text(rpc_event("agent", "{}")),
              OpenClawRpcSend::text(R"({"type":"res","id":"wexo-1","ok":false,"error":{"message":"stale"}})"),
              OpenClawRpcSend::text(R"({"type":"res","id":"wexo-20","ok":true,"payload":{"agents":[]}})"),
              OpenClawRpcSend::text("[\"res\"]"), OpenClawRpcSend::binary(rpc_ok(R"({"agents":[{"id":"bin"}]})"))});
  auto agents = io.run(client.list_agents());
  ASSERT_TRUE(agents) << agents.error();
  ASSERT_EQ(agents->size(), 1u);
  EXPECT_EQ((*agents)[0].id, "bin");
  // The script served only the first call, so this one gets the list from set_agents.
  agents = io.run(client.list_agents());
  ASSERT_TRUE(agents) << agents.error();
  EXPECT_EQ(json::write_json(agents->at(0).model.value()), R"("gpt")");
  const auto requests = rpc.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Index 0 is the connect request. A call without arguments still sends an empty params object.
  EXPECT_EQ(json::write_json(requests[1]), R"({"id":"wexo-2","method":"agents.list","params":{},"type":"req"})");
  EXPECT_EQ(requests[2]["id"], "wexo-3");
}

TEST_F(OpenClawRpc, RefusedRequests) {
  auto client = connected();
  struct Case {
    std::string answer;
    std::string error;
  };
  // The gateway puts the request's id in place of `{id}`. A missing ok is a rejection, just like
  // the string "true". The pairing code leads to the approve command only during connect; here the
  // plain message is shown. The last row is accepted by the gateway but has the wrong shape, so
  // its error names the missing field.
  const Case cases[] = {
      {R"({"type":"res","id":"{id}","ok":"true","payload":{"agents":[]}})",
       "OpenClaw agents.list failed: request was rejected"},
      {R"({"type":"res","id":"{id}","payload":{"agents":[]}})", "OpenClaw agents.list failed: request was rejected"},
      {rpc_error(" \u0001 "), "OpenClaw agents.list failed: request was rejected"},
      {rpc_error("pair first", "PAIRING_REQUIRED", "r1"), "OpenClaw agents.list failed: pair first"},
      {rpc_ok(R"({"list":[]})"), "OpenClaw returned an invalid agent list: missing field `agents`"},
  };
  // One client serves all rows, so a refused request must leave the connection usable for the
  // next.
  for (const Case& c : cases) {
    rpc.script("agents.list", {OpenClawRpcSend::text(c.answer)});
    auto agents = io.run(client.list_agents());
    ASSERT_FALSE(agents) << c.answer;
    EXPECT_EQ(agents.error(), c.error);
  }
  rpc.script("agents.files.list", {OpenClawRpcSend::text(rpc_ok(R"({"agentId":"main"})"))});
  EXPECT_EQ(io.run(client.list_agent_files("main")).error(),
            "OpenClaw returned an invalid agent file list: missing field `files`");
  rpc.script("agents.files.get", {OpenClawRpcSend::text(rpc_ok(R"({"file":{"name":"a"}})"))});
  EXPECT_EQ(io.run(client.get_agent_file("main", "a")).error().rfind("OpenClaw returned an invalid agent file: ", 0),
            0u);
  rpc.script("agents.files.set", {OpenClawRpcSend::text(rpc_ok("{}"))});
  EXPECT_EQ(io.run(client.set_agent_file("main", "a", "x")).error(),
            "OpenClaw returned an invalid saved agent file: missing field `file`");
}

TEST_F(OpenClawRpc, AResponseWithANumericIdNeverMatches) {
  async::ManualClock clock;
  auto client = connect(std::nullopt, clock).value();
  // The client's id is the string wexo-2, so the number 2 is not a match and the call goes on
  // waiting until its time runs out.
  rpc.script("agents.list", {OpenClawRpcSend::text(R"({"type":"res","id":2,"ok":true,"payload":{"agents":[]}})")});
  auto pending = io.spawn(client.list_agents());
  ASSERT_TRUE(rpc.wait_until([](const auto& r) { return r.requests().size() == 2; }));
  // The clock may move only once the client sleeps on it. If it moved earlier, the wait would
  // start from the later time and the steps of 9 and 1 seconds would no longer reach its end.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::seconds(9));
  // At 9 seconds the call must still be pending. The 100 milliseconds are real time, given so that
  // a timeout that came too early could show itself.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  clock.advance(std::chrono::seconds(1));
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get().error(), "OpenClaw agents.list timed out");
}

TEST_F(OpenClawRpc, FrameSizeLimit) {
  auto client = connected();
  // Pads a valid answer with trailing spaces, which JSON allows, so that size alone decides. It
  // holds only for one-digit ids, which the calls below use: wexo-2 and wexo-3.
  auto padded = [](std::size_t size) {
    std::string frame = rpc_ok(R"({"agents":[{"id":"big"}]})");
    // "{id}" becomes "wexo-N" (two more bytes for one digit).
    frame.resize(size - 2, ' ');
    return frame;
  };
  // A frame of exactly the limit is still read; the next script sends one byte more and is
  // refused, this time as a binary frame.
  rpc.script("agents.list", {OpenClawRpcSend::text(padded(kMaxOpenClawFrameBytes))});
  auto agents = io.run(client.list_agents());
  ASSERT_TRUE(agents) << agents.error();
  EXPECT_EQ((*agents)[0].id, "big");
  rpc.script("agents.list", {OpenClawRpcSend::binary(padded(kMaxOpenClawFrameBytes + 1))});
  EXPECT_EQ(io.run(client.list_agents()).error(), "OpenClaw Gateway frame is too large");

  auto other = connected();
  // Spaces alone are not valid JSON, so the expected error shows that the size is judged before
  // the content is parsed.
  rpc.script("agents.list", {OpenClawRpcSend::text(std::string(3 * kMaxOpenClawFrameBytes, ' '))});
  EXPECT_EQ(io.run(other.list_agents()).error(), "OpenClaw Gateway frame is too large");
}

TEST_F(OpenClawRpc, APingDuringAWaitIsAnsweredWithItsData) {
  auto client = connected();
  rpc.script("agents.list",
             {OpenClawRpcSend::ping("are-you-there"), OpenClawRpcSend::text(rpc_ok(R"({"agents":[]})"))});
  auto agents = io.run(client.list_agents());
  ASSERT_TRUE(agents) << agents.error();
  EXPECT_TRUE(agents->empty());
  // The gateway may note the pong after the client already has its answer, so the test waits for
  // it before comparing.
  EXPECT_TRUE(rpc.wait_until([](const auto& r) { return !r.pongs().empty(); }));
  EXPECT_EQ(rpc.pongs(), std::vector<std::string>{"are-you-there"});
}

TEST_F(OpenClawRpc, UnadvertisedMethodsAndBadFileNamesSendNothing) {
  // Leaves out agents.files.set and agents.list, so the client must refuse both by itself.
  rpc.set_methods({"agents.files.list", "agents.files.get"});
  auto client = connected();
  EXPECT_EQ(io.run(client.set_agent_file("main", "SOUL.md", "x")).error(),
            "OpenClaw Gateway does not advertise required method agents.files.set");
  EXPECT_EQ(io.run(client.list_agents()).error(), "OpenClaw Gateway does not advertise required method agents.list");
  // The dot names and the slash could lead out of the agent's folder. The others break the
  // character set or the length: a space, a line break, 129 characters and a letter outside ASCII.
  const std::string refused[] = {
      "", ".", "..", "../SOUL.md", "a/b", "a b", "SOUL.md\n", std::string(129, 'a'), "caf\xC3\xA9"};
  for (const std::string& name : refused) {
    EXPECT_EQ(io.run(client.get_agent_file("main", name)).error(), "invalid OpenClaw agent file name") << name;
  }
  EXPECT_EQ(requests_after_connect(), 0u);
  // This name holds each kind of character allowed: letters of both cases, a digit, a dot, a dash
  // and an underscore.
  rpc.set_files("main", {{"a.-_Z9", "text"}});
  auto file = io.run(client.get_agent_file("main", "a.-_Z9"));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->content, "text");
  auto longest = io.run(client.get_agent_file("main", std::string(128, 'b')));
  // 128 characters pass the name check, so this refusal comes from the gateway and the request
  // counts as the second one sent.
  EXPECT_EQ(longest.error(), "OpenClaw agents.files.get failed: unknown file " + std::string(128, 'b'));
  EXPECT_EQ(requests_after_connect(), 2u);

  auto all = connected();
  EXPECT_EQ(io.run(all.set_agent_file("main", "..", "x")).error(), "invalid OpenClaw agent file name");
  // The count covers both clients and leaves out connect, so it stays at 2 only if the refused
  // write sent nothing.
  EXPECT_EQ(requests_after_connect(), 2u);
}

TEST_F(OpenClawRpc, AgentFilesRoundTrip) {
  // USER.md is listed as missing and has no content, so the later save has to turn it into a
  // present file.
  rpc.set_files("main", {{"SOUL.md", "be kind"}, {"USER.md", std::nullopt, true}});
  rpc.set_tools_catalog(R"({"groups":[{"tools":[{"id":"web_search","label":"Search","risk":"low"}]}]})");
  auto client = connected();
  auto files = io.run(client.list_agent_files("main"));
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].name, "SOUL.md");
  // `be kind` is 7 bytes long. The listing gives the size but no content.
  EXPECT_EQ((*files)[0].size, 7u);
  EXPECT_FALSE((*files)[0].content);
  EXPECT_TRUE((*files)[1].missing);
  auto saved = io.run(client.set_agent_file("main", "USER.md", "hello"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->content, "hello");
  EXPECT_FALSE(saved->missing);
  auto tools = io.run(client.tools_catalog("main"));
  ASSERT_TRUE(tools);
  EXPECT_EQ(json::write_json(Json(*tools)), R"([{"id":"web_search","label":"Search","risk":"low","source":"core"}])");
  const auto requests = rpc.requests();
  // The requests run connect, list, set, catalog, so index 2 is the save and bears wexo-3.
  EXPECT_EQ(
      json::write_json(requests[2]),
      R"({"id":"wexo-3","method":"agents.files.set","params":{"agentId":"main","content":"hello","name":"USER.md"},"type":"req"})");
  EXPECT_EQ(json::write_json(requests[3]["params"]), R"({"agentId":"main"})");

  ASSERT_TRUE(io.run(client.close()));
  // The client's close can return before the gateway has counted it, hence the wait.
  EXPECT_TRUE(rpc.wait_until([](const auto& r) { return r.closes_received() == 1; }));
  EXPECT_TRUE(client.methods().empty());
}

TEST_F(OpenClawRpc, CloseOfAConnectionTheGatewayEndedFails) {
  // The gateway answers the list request by closing, so the connection has already ended when the
  // client's own close is called.
  rpc.script("agents.list", {OpenClawRpcSend::close()});
  auto client = connected();
  EXPECT_FALSE(io.run(client.list_agents()));
  const auto closed = io.run(client.close());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "OpenClaw Gateway close failed: the WebSocket is closed");
  // The method list is empty even after a close that failed, just as after one that succeeded.
  EXPECT_TRUE(client.methods().empty());
}

}  // namespace rpc_client_test
}  // namespace wexo::openclaw
