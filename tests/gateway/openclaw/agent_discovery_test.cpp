// OpenClaw agent discovery and the health probe, against the scripted stand-in gateway.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/log/log.hpp"
#include "gateway/openclaw/agent_discovery.hpp"
#include "gateway/openclaw/health_probe.hpp"
#include "gateway/openclaw/http_request.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/scripted_openclaw_gateway.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::openclaw {
namespace agent_discovery_test {

using wexo::testing::OpenClawRoute;
using wexo::testing::ScriptedOpenClawGateway;

// The agents as one JSON text: [{"id","metadata","name"}...].
std::string agents_text(const std::vector<protocol::AgentDescriptor>& agents) {
  // Starting from an explicit array makes an empty agent list print as [], which several of the
  // cases below expect.
  Json list = Json::array();
  for (const auto& agent : agents)
    list.push_back({{"id", agent.id}, {"metadata", agent.metadata}, {"name", agent.name}});
  return json::write_json(list);
}

// Runs one model list through the mapping and back to text, so a case can compare plain strings.
// The .value() takes it for granted that the case text is valid JSON.
std::string mapped(std::string_view models) {
  return agents_text(openclaw_agents_from_models(json::read_json(models).value()));
}

TEST(OpenClawAgentMapping, ModelListsBecomeAgents) {
  const std::string wide_name(200, 'n');
  // 200 two-byte characters make 400 bytes. The expected name keeps 256 bytes, which is 128
  // characters, while the ASCII name keeps 128 of its 200 bytes. The pair shows that the name
  // limit counts characters: a limit of 128 bytes would have kept just 64 accented ones.
  const std::string accented = [] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "\xC3\xA9";
    return text;
  }();
  struct Case {
    std::string models, agents;
  };
  // "openclaw/main" and "openclaw:main" reduce to the same id, and the earlier entry keeps its
  // name. Bare "openclaw" and "openclaw/default" give the default agent when no named one is
  // listed; beside "openclaw/ops" it is left out. A name that is blank, missing or not a string
  // falls back to the id. Entries that are not objects with a usable id are skipped, and a "data"
  // that is missing or not an array gives an empty list instead of an error.
  const Case cases[] = {
      {R"({"data":[{"id":"openclaw/main","name":"Main"},{"id":"openclaw:main","name":"Other"}]})",
       R"([{"id":"main","metadata":{},"name":"Main"}])"},
      {R"({"data":[{"id":"openclaw"}]})",
       R"([{"id":"default","metadata":{"model":"openclaw/default"},"name":"Default agent"}])"},
      {R"({"data":[{"id":" openclaw/default "}]})",
       R"([{"id":"default","metadata":{"model":"openclaw/default"},"name":"Default agent"}])"},
      {R"({"data":[{"id":"openclaw/default"},{"id":"openclaw/ops"}]})", R"([{"id":"ops","metadata":{},"name":"ops"}])"},
      {R"({"data":[{"id":"openclaw/ab"},{"id":"openclaw/a b"},{"id":"openclaw/caf\u00e9"},{"id":"gpt-4o"},)"
       R"({"id":"openclawx/main"},{"id":"openclaw/"},{"id":7},{"name":"x"},"openclaw/main",null]})",
       "[]"},
      {R"({"data":[{"id":"  openclaw:ops.v2  ","name":"  Ops  "},{"id":"openclaw/a-b","name":"   "},)"
       R"({"id":"openclaw/c_d","name":5},{"id":"openclaw/Ag.1:x"}]})",
       R"([{"id":"ops.v2","metadata":{},"name":"Ops"},{"id":"a-b","metadata":{},"name":"a-b"},)"
       R"({"id":"c_d","metadata":{},"name":"c_d"},{"id":"Ag.1:x","metadata":{},"name":"Ag.1:x"}])"},
      {R"({"data":[{"id":"openclaw/wide","name":")" + wide_name + R"("}]})",
       R"([{"id":"wide","metadata":{},"name":")" + wide_name.substr(0, 128) + R"("}])"},
      {R"({"data":[{"id":"openclaw/wide","name":")" + accented + R"("}]})",
       R"([{"id":"wide","metadata":{},"name":")" + accented.substr(0, 256) + R"("}])"},
      {R"({"data":{"id":"openclaw/main"}})", "[]"},
      {R"([{"id":"openclaw/main"}])", "[]"},
      {R"({"object":"list"})", "[]"},
  };
  // The model text is printed on a mismatch because the cases carry no names of their own.
  for (const Case& c : cases) EXPECT_EQ(mapped(c.models), c.agents) << c.models;
}

TEST(OpenClawAgentMapping, TakesTheFirst256Agents) {
  Json data = Json::array();
  // 300 entries go in, so the limit has to drop the last 44.
  for (int i = 0; i < 300; ++i) data.push_back({{"id", "openclaw/agent-" + std::to_string(i)}});
  const auto agents = openclaw_agents_from_models(Json{{"data", data}});
  ASSERT_EQ(agents.size(), MAX_DISCOVERED_OPENCLAW_AGENTS);
  EXPECT_EQ(agents.front().id, "agent-0");
  // Ids count from 0, so a last id of agent-255 pins the limit at 256 whatever the constant says.
  // Together with agent-0 in front it also shows that list order is kept and the tail is what gets
  // dropped.
  EXPECT_EQ(agents.back().id, "agent-255");
}

TEST(OpenClawAgentMapping, ReportsEachIdTheRuleRefusesOnce) {
  // One byte past the limit of 128. The same text without its first character is exactly 128 long,
  // passes the rule, and so is missing from the refused list of its case.
  const std::string long_id(129, 'a');
  struct Case {
    std::vector<std::string> models;
    std::vector<RefusedOpenClawAgent> refused;
  };
  // Refusals come in the order of the list, each id once after trimming and removal of the prefix:
  // "openclaw/qa", "openclaw:qa" and " openclaw/qa " all count as "qa". An empty id after the
  // prefix is reported too. Models that don't carry the prefix, such as "gpt-4o" and "openclawqa",
  // and the default forms are not refusals and stay unreported.
  const Case cases[] = {
      {{"openclaw/qa", "openclaw:qa", "openclaw/main", " openclaw/qa "}, {{"qa", "3 to 128 bytes"}}},
      {{"openclaw/", "openclaw/" + long_id, "openclaw/" + long_id.substr(1)},
       {{"", "3 to 128 bytes"}, {long_id, "3 to 128 bytes"}}},
      {{"openclaw/a b", "openclaw:caf\u00e9", "openclaw/x/y"},
       {{"a b", "only ASCII letters, digits, '-', '.', ':' and '_'"},
        {"caf\u00e9", "only ASCII letters, digits, '-', '.', ':' and '_'"},
        {"x/y", "only ASCII letters, digits, '-', '.', ':' and '_'"}}},
      {{"gpt-4o", "openclaw", "openclaw/default", "openclawqa", "openclaw/ops"}, {}},
  };
  for (const Case& c : cases) {
    Json data = Json::array();
    for (const auto& id : c.models) data.push_back({{"id", id}});
    const auto read = read_openclaw_model_agents(Json{{"data", data}});
    EXPECT_EQ(read.refused, c.refused) << c.models.front();
  }
}

// The order of the members matters: the gateway runs on the executor of io, and the endpoint needs
// the port the gateway has bound. Destruction runs the other way round, so the gateway goes before
// its executor.
struct OpenClawDiscovery : ::testing::Test {
  wexo::testing::TestIo io;
  ScriptedOpenClawGateway gateway{io.executor()};
  OpenClawEndpoint endpoint{"127.0.0.1", gateway.port()};

  // Blocks until discovery has its result. The endpoint is read at each call, so a test can point
  // it at another port between calls.
  Result<std::vector<protocol::AgentDescriptor>, std::string> discover(
      std::optional<std::string> token = std::nullopt) {
    return io.run(discover_openclaw_agents(endpoint, std::move(token)));
  }
};

TEST_F(OpenClawDiscovery, ReadsTheModelListWithTheToken) {
  const auto agents = discover("agent-token");
  ASSERT_TRUE(agents) << agents.error();
  EXPECT_EQ(agents_text(*agents), R"([{"id":"main","metadata":{},"name":"main"}])");
  const auto seen = gateway.requests_to(OpenClawRoute::models);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/models");
  EXPECT_EQ(seen[0].headers.get("authorization"), "Bearer agent-token");
}

TEST_F(OpenClawDiscovery, FailuresNameAgentDiscovery) {
  struct Case {
    wexo::testing::OpenClawReply reply;
    std::string error;
  };
  // A 401 gets a fixed text whatever its body says. Other failures use the trimmed error message
  // from a JSON body, or else the status number. A 404 in either form and a 200 that holds HTML
  // both count as a model list that is not switched on. Ids that are all refused or foreign end as
  // "no agent models", and the last body is one byte over the size cap.
  const Case cases[] = {
      {{401, R"({"error":{"message":"unauthorized"}})"}, "OpenClaw agent discovery requires an agent provider token"},
      {{500, R"({"error":{"message":"  boom  "}})"}, "boom"},
      {{500, "oops", "text/plain"}, "OpenClaw agent discovery failed with status 500"},
      {{404, "Not Found", "text/plain"},
       "OpenClaw agent discovery is unavailable; enable gateway.http.endpoints.chatCompletions"},
      {{404, R"({"error":{"message":"Not Found"}})"},
       "OpenClaw agent discovery is unavailable; enable gateway.http.endpoints.chatCompletions"},
      {{200, "<html><body>OpenClaw</body></html>", "text/html"},
       "OpenClaw agent discovery is unavailable; enable gateway.http.endpoints.chatCompletions"},
      {{200, R"({"data":[{"id":"openclaw/ab"},{"id":"openclaw/\u00fcber"},{"id":"llama3"}]})"},
       "OpenClaw returned no agent models"},
      {{200, std::string(MAX_OPENCLAW_RESPONSE_BYTES + 1, ' ')}, "OpenClaw response is too large"},
  };
  for (const Case& c : cases) {
    // Each scripted reply answers one request, so every turn has to queue its own before calling
    // discover.
    gateway.script(OpenClawRoute::models, c.reply);
    const auto agents = discover();
    ASSERT_FALSE(agents) << c.error;
    EXPECT_EQ(agents.error(), c.error);
  }
  // With nothing listening on the port the failure comes from the connection itself. Its wording
  // is left open here; it just must not be empty.
  endpoint.port = wexo::testing::free_loopback_port();
  const auto refused = discover();
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
}

TEST_F(OpenClawDiscovery, WarnsOnceOfEachAgentSkippedForItsId) {
  std::ostringstream captured;
  // Filter and sinks belong to the whole process, so the filter is saved here to be put back after
  // the call.
  const log::LogFilter before = log::current_filter();
  log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(captured)});
  log::set_filter(log::LogFilter::parse("debug").value());
  gateway.script(
      OpenClawRoute::models,
      {200, R"({"object":"list","data":[{"id":"openclaw/qa"},{"id":"openclaw/main"},{"id":"openclaw:qa"}]})"});
  const auto agents = discover();
  // Logging is put back before the first assertion. A failed ASSERT returns from the test at once,
  // and the sink would then keep a reference to a stream that no longer exists.
  log::set_filter(before);
  log::set_sinks({});
  ASSERT_TRUE(agents) << agents.error();
  EXPECT_EQ(agents_text(*agents), R"([{"id":"main","metadata":{},"name":"main"}])");

  std::vector<std::string> warnings;
  std::istringstream lines(captured.str());
  // Other log lines may be captured at debug level, so just the warnings of this logger are
  // counted.
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[wexo::openclaw] [warning]") != std::string::npos) warnings.push_back(line);
  }
  // "qa" stood in the list twice, as "openclaw/qa" and "openclaw:qa", yet it is warned of once.
  ASSERT_EQ(warnings.size(), 1u) << captured.str();
  EXPECT_NE(warnings[0].find(R"(agent_id="qa" rule="3 to 128 bytes")"), std::string::npos) << warnings[0];
}

TEST_F(OpenClawDiscovery, HealthProbeReports) {
  gateway.script(OpenClawRoute::health, {503, R"({"ok":false})"});
  gateway.script(OpenClawRoute::health, {204, "", std::nullopt});
  const auto unhealthy = io.run(check_openclaw_health(gateway.url()));
  EXPECT_EQ(unhealthy, (OpenClawProbeReport{OpenClawProbeStatus::Offline, std::string(kOpenClawUnhealthy), endpoint}));
  // The path and query of the given URL are dropped and /health is asked instead, as the recorded
  // targets below confirm. An empty 204 counts as online.
  const auto empty_ok = io.run(check_openclaw_health(gateway.url() + "/ignored?x=1"));
  EXPECT_EQ(empty_ok, (OpenClawProbeReport{OpenClawProbeStatus::Online, std::nullopt, endpoint}));
  // Spaces around the URL are trimmed before it is parsed.
  const auto healthy = io.run(check_openclaw_health(" " + gateway.url() + " "));
  EXPECT_EQ(healthy.status, OpenClawProbeStatus::Online);

  const auto seen = gateway.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.route, OpenClawRoute::health);
    EXPECT_EQ(request.target, "/health");
    EXPECT_FALSE(request.headers.contains("authorization"));
  }

  const std::string https = "https://127.0.0.1:" + std::to_string(gateway.port());
  EXPECT_EQ(io.run(check_openclaw_health(https)),
            (OpenClawProbeReport{OpenClawProbeStatus::Unsupported,
                                 "only local http:// OpenClaw Gateway URLs are supported",
                                 {"invalid", 0}}));
  // Still three requests: the https URL was turned down before a connection was made, and its
  // report carries the placeholder endpoint {"invalid", 0}.
  EXPECT_EQ(gateway.requests().size(), 3u);

  const std::uint16_t closed = wexo::testing::free_loopback_port();
  const auto offline = io.run(check_openclaw_health("http://127.0.0.1:" + std::to_string(closed)));
  EXPECT_EQ(offline.status, OpenClawProbeStatus::Offline);
  ASSERT_TRUE(offline.message);
  EXPECT_FALSE(offline.message->empty());
  // A gateway that can't be reached and one that answers with a failure are both Offline; the
  // message is what tells them apart.
  EXPECT_NE(*offline.message, kOpenClawUnhealthy);
  EXPECT_EQ(offline.endpoint, (OpenClawEndpoint{"127.0.0.1", closed}));
}

}  // namespace agent_discovery_test
}  // namespace wexo::openclaw
