// The Agent Gateway command in console mode, in this process: against the scripted Server, the mock
// model server and scripted OpenClaw Gateways, with its pause and registry watch on a manual
// clock; and the two callbacks it lends the relay client.
#include "cli/agent_gateway/agent_gateway_command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/agent_gateway/gateway_callbacks.hpp"
#include "cli/agent_gateway/provider_checks.hpp"
#include "common/json/reader.hpp"
#include "gateway/relay/pairing_links.hpp"
#include "gateway/server_address.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"
#include "tests/cli/agent_gateway/agent_gateway_test_support.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/scripted_openclaw_gateway.hpp"
#include "tests/support/scripted_relay_server.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::cli {
namespace agent_gateway_command_test {

using namespace std::chrono_literals;
using namespace testing_support;
using wexo::testing::OpenClawReply;
using wexo::testing::OpenClawRoute;

constexpr std::string_view kBootstrapToken = "agent-gateway-command-bootstrap-0123";
constexpr std::string_view kGatewayId = "gw-command";
constexpr std::string_view kSessionId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr std::string_view kNotReachable = "No configured Agent Provider is reachable. Waiting 10s before retrying.\n";
constexpr std::string_view kChanged = "Agent provider configuration changed; reconnecting.\n";

std::string device_token() { return std::string(kGatewayCredentialPrefix) + std::string(48, 'd'); }

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 30s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Standard output and error from construction until taken (at the latest when destroyed).
class ConsoleCapture {
 public:
  ConsoleCapture() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
  }
  ~ConsoleCapture() { take(); }
  const Printed& take() {
    if (!taken_) {
      printed_.out = ::testing::internal::GetCapturedStdout();
      printed_.err = ::testing::internal::GetCapturedStderr();
      taken_ = true;
    }
    return printed_;
  }

 private:
  bool taken_ = false;
  Printed printed_;
};

class AgentGatewayCommandTest : public ::testing::Test {
 protected:
  AgentGatewayCommandTest() {
    home.env().set("WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", std::string(kBootstrapToken));
    for (const char* name : {"WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN_FILE", "WEXO_AGENT_GATEWAY_ENROLLMENT_TOKEN",
                             "WEXO_AGENT_GATEWAY_ENROLLMENT_TOKEN_FILE"}) {
      home.env().set(name, std::nullopt);
    }
  }
  ~AgentGatewayCommandTest() override {
    if (task.valid()) (void)stop();
  }

  std::filesystem::path registry() const { return home.wexo() / "providers.json"; }
  void write_registry(std::string_view text) {
    std::filesystem::create_directories(home.wexo());
    std::ofstream(registry(), std::ios::binary | std::ios::trunc) << text;
  }

  // The scripted Server welcomes every hello with a Device Token.
  void serve() {
    relay.emplace(io.executor(), wexo::testing::ScriptedRelayOptions{.answer = [](const Json&) {
                    return std::optional<std::string>(wexo::testing::welcome_frame(
                        std::string(kGatewayId), std::string(kSessionId),
                        wexo::testing::welcome_auth(device_token(), 1, "2030-01-01T00:00:00Z")));
                  }});
  }
  GatewaySettings settings_for(std::string address) {
    GatewaySettings settings = local_gateway_settings();
    settings.server_address = std::move(address);
    return settings;
  }
  void start(GatewaySettings settings, std::optional<MonitorEventQueue::Sender> events = std::nullopt) {
    task = io.spawn(
        run_agent_gateway(std::move(settings), shutdown.subscribe(), std::move(events), shared, {.clock = &clock}));
  }
  Result<void, std::string> finish() {
    if (task.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the gateway task did not end";
      shutdown.set(true);
      task.wait();
    }
    return task.get();
  }
  Result<void, std::string> stop() {
    shutdown.set(true);
    return finish();
  }

  std::vector<Json> hellos() const {
    std::vector<Json> out;
    for (const Json& frame : relay->frames()) {
      if (frame.value("method", "") == "gateway.hello") out.push_back(frame);
    }
    return out;
  }
  bool wait_hellos(std::size_t count) {
    return relay->wait_for(
        [count](const std::vector<Json>& frames) {
          std::size_t seen = 0;
          for (const Json& frame : frames) seen += frame.value("method", "") == "gateway.hello" ? 1 : 0;
          return seen >= count;
        },
        30s);
  }
  // Waits until the earliest sleeper on the manual clock wakes `delay` from now.
  bool wait_for_sleep(async::Clock::duration delay) {
    const auto deadline = clock.steady_now() + delay;
    return eventually([&] {
      auto next = clock.next_deadline();
      return next && *next == deadline;
    });
  }

  std::optional<std::string> device_token_slot() const {
    return shared.device_token->read([](const auto& token) { return token; }).value();
  }
  std::optional<std::string> control_client_gateway() const {
    auto entry = shared.control_client->get();
    if (!entry) return std::nullopt;
    return entry->first;
  }

  // Connected with no agents: the exact opening of standard output, and both slots filled by the
  // authorization callback.
  void expect_connects_without_agents(bool none_configured_line) {
    serve();
    ConsoleCapture console;
    start(settings_for(relay->server_url()));
    ASSERT_TRUE(wait_hellos(1));
    EXPECT_EQ(hellos()[0]["params"]["agents"], Json::array());
    EXPECT_TRUE(eventually([&] { return device_token_slot() == device_token(); }));
    EXPECT_TRUE(eventually([&] { return control_client_gateway() == std::string(kGatewayId); }));
    ASSERT_TRUE(stop().has_value());
    const Printed& printed = console.take();
    std::string opening = "Wexo\nRuntime: " + relay->server_url() + "\n\nProviders\n";
    if (none_configured_line) opening += "  None configured (" + registry().string() + ")\n";
    opening += "  Ready: 0 providers, 0 agents\n";
    EXPECT_EQ(printed.out.substr(0, opening.size()), opening) << printed.out;
    EXPECT_EQ(printed.err.find(kNotReachable), std::string::npos) << printed.err;
  }

  wexo::testing::TempHome home;
  wexo::testing::TestIo io;
  async::ManualClock clock;
  async::Watch<bool> shutdown{false};
  GatewaySharedState shared = GatewaySharedState::create();
  std::optional<wexo::testing::ScriptedRelayServer> relay;
  std::future<Result<void, std::string>> task;
};

TEST_F(AgentGatewayCommandTest, WithoutARegistryItSaysNoneConfiguredAndConnectsWithNoAgents) {
  expect_connects_without_agents(true);
}

TEST_F(AgentGatewayCommandTest, ARegistryOfDisabledEntriesIsNotNoneConfigured) {
  write_registry(
      R"({"providers":[{"key":"off-one","type":"openai-compatible","url":"http://127.0.0.1:9","enabled":false}]})");
  expect_connects_without_agents(false);
}

TEST_F(AgentGatewayCommandTest, ARegistryOfUnknownTypesConnectsWithNoAgentsAndDoesNotPause) {
  write_registry(R"({"providers":[{"key":"thing-one","type":"mystery","url":"http://127.0.0.1:9"}]})");
  expect_connects_without_agents(false);
}

TEST_F(AgentGatewayCommandTest, LlamaOrLocalWhisperEntriesEndTheTaskBeforeAnyProbe) {
  wexo::testing::MockOpenAiServer mock(io.executor());
  const std::string reachable =
      R"({"key":"mock-llm","type":"openai-compatible","url":")" + mock.base_url() + R"(/v1"})";
  struct Case {
    std::string providers;
    std::string error;
  };
  const Case cases[] = {
      {reachable + R"(,{"key":"llama-one","type":"llama"},{"key":"whisper-one","type":"local-whisper"})",
       "llama provider llama-one requires a Wexo build with the local-llama feature"},
      {R"({"key":"whisper-one","type":"local-whisper"},{"key":"llama-two","type":"llama"},)"
       R"({"key":"llama-three","type":"llama"})",
       "llama provider llama-two requires a Wexo build with the local-llama feature"},
      {R"({"key":"whisper-one","type":"local-whisper"},)" + reachable,
       "local-whisper provider whisper-one requires a Wexo build with the local-whisper feature"},
  };
  ConsoleCapture console;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.providers);
    write_registry(R"({"providers":[)" + c.providers + "]}");
    start(settings_for(std::string(kServer)));
    const Result<void, std::string> ended = finish();
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error(), c.error);
  }
  EXPECT_TRUE(mock.requests().empty());
}

TEST_F(AgentGatewayCommandTest, AnOfflineOpenClawPausesEveryCycleAndTheFlagEndsThePauseAtOnce) {
  wexo::testing::ScriptedOpenClawGateway openclaw(io.executor());
  openclaw.set_default(OpenClawRoute::health, OpenClawReply{.status = 503});
  write_registry(R"({"providers":[{"key":"oc-main","type":"openclaw","url":")" + openclaw.url() + R"("}]})");
  ConsoleCapture console;
  start(settings_for(std::string(kServer)));

  ASSERT_TRUE(wait_for_sleep(10s));
  EXPECT_EQ(openclaw.requests_to(OpenClawRoute::health).size(), 1u);
  clock.advance(10s);
  ASSERT_TRUE(openclaw.wait_for_requests(2, 30s));
  ASSERT_TRUE(wait_for_sleep(10s));
  EXPECT_EQ(openclaw.requests_to(OpenClawRoute::health).size(), 2u);

  // The flag ends the pause without the clock moving.
  ASSERT_TRUE(stop().has_value());
  const Printed& printed = console.take();
  EXPECT_EQ(occurrences(printed.out, "  oc-main (OpenClaw): offline\n"), 2u) << printed.out;
  EXPECT_EQ(printed.out.find("Ready:"), std::string::npos) << printed.out;
  EXPECT_EQ(printed.err, std::string(kNotReachable) + std::string(kNotReachable));
}

TEST_F(AgentGatewayCommandTest, DiscoveredAgentsNameTheirProviderAndAFailedDiscoveryLeavesItsProviderOut) {
  serve();
  wexo::testing::MockOpenAiServer mock(io.executor());
  wexo::testing::ScriptedOpenClawGateway good(io.executor());
  good.set_default(
      OpenClawRoute::models,
      OpenClawReply{.body = R"({"data":[{"id":"openclaw/main"},{"id":"openclaw:helper","name":"Helper"}]})"});
  wexo::testing::ScriptedOpenClawGateway broken(io.executor());
  broken.set_default(
      OpenClawRoute::models,
      OpenClawReply{.status = 500, .body = R"({"error":{"message":"upstream refused api_key sk-live-77"}})"});
  write_registry(R"({"providers":[)"
                 R"({"key":"oc-broken","type":"openclaw","url":")" +
                 broken.url() +
                 R"("},)"
                 R"({"key":"oc-good","type":"openclaw","url":")" +
                 good.url() +
                 R"("},)"
                 R"({"key":"mock-llm","type":"openai-compatible","url":")" +
                 mock.base_url() + R"(/v1","config":{"chatModel":"gpt-test"}}]})");
  GatewayDebugLog log;
  ConsoleCapture console;
  start(settings_for(relay->server_url()));
  ASSERT_TRUE(wait_hellos(1));
  ASSERT_TRUE(stop().has_value());
  const Printed& printed = console.take();

  Json agents = hellos()[0]["params"]["agents"];
  ASSERT_EQ(agents.size(), 3u) << agents.dump();
  EXPECT_EQ(agents[0]["id"], "mock-llm");
  EXPECT_EQ(agents[0]["metadata"]["providerKey"], "mock-llm");
  EXPECT_EQ(agents[1]["id"], "main");
  EXPECT_EQ(agents[2]["id"], "helper");
  for (std::size_t i : {std::size_t{1}, std::size_t{2}}) {
    EXPECT_EQ(agents[i]["metadata"]["providerKey"], "oc-good") << agents.dump();
    EXPECT_EQ(agents[i]["metadata"]["providerType"], "openclaw") << agents.dump();
  }
  EXPECT_NE(printed.out.find("  Ready: 2 providers, 3 agents\n"), std::string::npos) << printed.out;
  EXPECT_NE(log.text().find("OpenClaw provider agent discovery is unavailable provider_id=oc-broken error=" +
                            std::string(telemetry::REDACTED_PROVIDER_ERROR)),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("sk-live-77"), std::string::npos) << log.text();
}

TEST(AgentGatewayProviderMarks, EveryAgentCarriesItsProviderWhateverItsMetadataWas) {
  gateway::ResolvedAgentProvider entry;
  entry.key = "oc-main";
  entry.type = "openclaw";
  const Json metadata[] = {Json(), json::read_json("[1,2]").value(), Json("text"),
                           json::read_json(R"({"providerKey":"other","kept":1})").value()};
  std::vector<protocol::AgentDescriptor> agents;
  for (const Json& m : metadata) agents.push_back({"agent", "Agent", m});
  mark_agents_with_provider(agents, entry);
  for (const protocol::AgentDescriptor& agent : agents) {
    ASSERT_TRUE(agent.metadata.is_object()) << agent.metadata.dump();
    EXPECT_EQ(agent.metadata["providerKey"], "oc-main");
    EXPECT_EQ(agent.metadata["providerType"], "openclaw");
  }
  EXPECT_EQ(agents[0].metadata.size(), 2u);
  EXPECT_EQ(agents[3].metadata["kept"], 1);
}

TEST_F(AgentGatewayCommandTest, ARegistryEditReconnectsAndAnIdenticalRewriteDoesNot) {
  serve();
  const std::string first = R"({"providers":[{"key":"thing-one","type":"mystery","url":"http://127.0.0.1:9"}]})";
  write_registry(first);
  ConsoleCapture console;
  start(settings_for(relay->server_url()));
  ASSERT_TRUE(wait_hellos(1));

  // The watch looks every 2 s; an identical rewrite is read and watched on.
  ASSERT_TRUE(wait_for_sleep(2s));
  write_registry(first);
  clock.advance(2s);
  ASSERT_TRUE(wait_for_sleep(2s));
  EXPECT_EQ(hellos().size(), 1u);

  write_registry(R"({"providers":[{"key":"thing-two","type":"mystery","url":"http://127.0.0.1:9"}]})");
  clock.advance(2s);
  ASSERT_TRUE(wait_hellos(2));
  ASSERT_TRUE(stop().has_value());
  const Printed& printed = console.take();
  EXPECT_EQ(occurrences(printed.out, kChanged), 1u) << printed.out;
  EXPECT_EQ(occurrences(printed.out, "\nProviders\n"), 2u) << printed.out;
}

TEST_F(AgentGatewayCommandTest, AReconnectLoopErrorPausesWithItsText) {
  // A single-label host that names no machine: the relay refuses to send credentials to it.
  const std::string address = "http://wexo-command-test-unknown-host:6790";
  const auto refused = gateway::agent_gateway_connect_url(address);
  ASSERT_FALSE(refused.has_value());
  ConsoleCapture console;
  start(settings_for(address));
  ASSERT_TRUE(wait_for_sleep(10s));
  ASSERT_TRUE(stop().has_value());
  const Printed& printed = console.take();
  EXPECT_EQ(printed.err, "Agent Gateway stopped (" + refused.error() + "). Waiting 10s before retrying.\n");
  EXPECT_NE(printed.out.find("  Ready: 0 providers, 0 agents\n"), std::string::npos) << printed.out;
}

// The connection states of screen mode, the relay's own repeats of a state folded into one.
std::vector<std::pair<std::optional<std::string>, MonitorLinkState>> connection_states(
    const std::vector<MonitorEvent>& events) {
  std::vector<std::pair<std::optional<std::string>, MonitorLinkState>> out;
  for (const MonitorEvent& event : events) {
    const auto* connection = std::get_if<MonitorEvent::Connection>(&event.payload);
    if (connection == nullptr) continue;
    std::pair<std::optional<std::string>, MonitorLinkState> state{connection->detail, connection->state};
    if (out.empty() || out.back() != state) out.push_back(std::move(state));
  }
  return out;
}

TEST_F(AgentGatewayCommandTest, ScreenModeReportsItsCyclesAsEventsAndPrintsNothing) {
  wexo::testing::ScriptedOpenClawGateway openclaw(io.executor());
  openclaw.set_default(OpenClawRoute::health, OpenClawReply{.status = 503});
  write_registry(R"({"providers":[{"key":"oc-main","type":"openclaw","url":")" + openclaw.url() + R"("}]})");
  serve();
  GatewayDebugLog log;
  ConsoleCapture console;
  auto [events, events_rx] = MonitorEventQueue::create();
  start(settings_for(relay->server_url()), events);
  events = MonitorEventQueue::Sender(nullptr);

  ASSERT_TRUE(wait_for_sleep(10s));
  write_registry(R"({"providers":[{"key":"thing-one","type":"mystery","url":"http://127.0.0.1:9"}]})");
  clock.advance(10s);
  ASSERT_TRUE(wait_hellos(1));
  ASSERT_TRUE(eventually([&] { return device_token_slot() == device_token(); }));
  ASSERT_TRUE(wait_for_sleep(2s));
  write_registry(R"({"providers":[{"key":"thing-two","type":"mystery","url":"http://127.0.0.1:9"}]})");
  clock.advance(2s);
  ASSERT_TRUE(wait_hellos(2));
  ASSERT_TRUE(eventually([&] { return control_client_gateway() == std::string(kGatewayId); }));
  ASSERT_TRUE(stop().has_value());

  std::vector<MonitorEvent> seen;
  while (auto next = events_rx.try_recv().event) seen.push_back(std::move(*next));
  using State = std::pair<std::optional<std::string>, MonitorLinkState>;
  std::vector<State> states = connection_states(seen);
  const std::vector<State> expected = {
      {std::nullopt, MonitorLinkState::Waiting},
      {"No configured Agent Provider is reachable", MonitorLinkState::Attention},
      {std::nullopt, MonitorLinkState::Connected},
      {"Agent provider configuration changed", MonitorLinkState::Attention},
      {std::nullopt, MonitorLinkState::Connected},
  };
  EXPECT_EQ(states, expected);
  std::size_t agents = 0;
  std::size_t labels = 0;
  std::size_t contexts = 0;
  for (const MonitorEvent& event : seen) {
    agents += event.is<MonitorEvent::Agents>() ? 1 : 0;
    labels += event.is<MonitorEvent::ProviderLabels>() ? 1 : 0;
    if (const auto* context = std::get_if<MonitorEvent::ProjectContext>(&event.payload)) {
      ++contexts;
      EXPECT_EQ(context->project, "");
      EXPECT_EQ(context->deployment, std::nullopt);
    }
  }
  EXPECT_EQ(agents, 2u);
  EXPECT_EQ(labels, 2u);
  EXPECT_GE(contexts, 2u);

  const Printed& printed = console.take();
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(printed.err, "");
  const std::string logged = log.text();
  EXPECT_NE(logged.find("Agent Gateway will retry message=No configured Agent Provider is reachable. retry_seconds=10"),
            std::string::npos)
      << logged;
}

TEST(AgentGatewayRetry, ScreenModeLogsTheRedactedMessageAndPrintsNothing) {
  wexo::testing::TestIo io;
  async::ManualClock clock;
  async::Watch<bool> shutdown{false};
  GatewayDebugLog log;
  ConsoleCapture console;
  auto waiting =
      io.spawn(wait_before_retry("Agent Gateway stopped (bad api_key sk-123).", shutdown.subscribe(), false, clock));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(10s);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  const Printed& printed = console.take();
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(printed.err, "");
  const std::string logged = log.text();
  EXPECT_NE(logged.find("Agent Gateway will retry message=Provider failed; sensitive details were redacted "
                        "retry_seconds=10"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("sk-123"), std::string::npos) << logged;
  EXPECT_NE(logged.find("warn"), std::string::npos) << logged;
}

asio::awaitable<void> sleep_long() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(AgentGatewayCallbacks, AuthorizationSetsTheTokenAndTheControlClientOrEmptiesItsSlot) {
  wexo::testing::TestIo io;
  struct Case {
    std::string server_address;
    std::optional<std::string> control_gateway;
  };
  const Case cases[] = {{std::string(kServer), "gw-new"}, {"http://wexo.example.com:6790", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_address);
    GatewaySharedState shared = GatewaySharedState::create();
    ASSERT_TRUE(shared.control_client->set(io.executor(), kServer, "gw-old", device_token()).has_value());
    auto task_slot = std::make_shared<TaskSlot>();
    const auto running = gateway::TaskHandle::spawn(io.executor(), sleep_long());
    replace_running_task(*task_slot, running);

    const auto observer = authorization_observer(io.executor(), shared, c.server_address, task_slot, std::nullopt,
                                                 async::SystemClock::instance());
    const std::string token = std::string(kGatewayCredentialPrefix) + std::string(48, 'n');
    (*observer)(gateway::GatewayAuthorization{"gw-new", token, 2, std::nullopt});

    EXPECT_EQ(shared.device_token->read([](const auto& t) { return t; }).value(), token);
    auto entry = shared.control_client->get();
    EXPECT_EQ(entry ? std::optional<std::string>(entry->first) : std::nullopt, c.control_gateway);
    EXPECT_TRUE(eventually([&] { return running.is_finished(); }));
    EXPECT_FALSE(task_slot->read([](const auto& handle) { return handle.has_value(); }).value());
  }
}

TEST(AgentGatewayCallbacks, InScreenModeAnAuthorizationIsShownAndStartsTheRuntimeSync) {
  wexo::testing::TestIo io;
  GatewaySharedState shared = GatewaySharedState::create();
  auto task_slot = std::make_shared<TaskSlot>();
  auto [events, events_rx] = MonitorEventQueue::create();
  const auto observer = authorization_observer(io.executor(), shared, std::string(kServer), task_slot, events,
                                               async::SystemClock::instance());
  const std::string token = std::string(kGatewayCredentialPrefix) + std::string(48, 's');
  const Printed printed = capture([&] {
    (*observer)(gateway::GatewayAuthorization{"gw-screen", token, 1, std::nullopt});
  });
  EXPECT_EQ(printed.out, "");
  auto shown = events_rx.try_recv().event;
  ASSERT_TRUE(shown.has_value());
  const auto& connection = std::get<MonitorEvent::Connection>(shown->payload);
  EXPECT_EQ(connection.state, MonitorLinkState::Connected);
  EXPECT_EQ(connection.detail, std::nullopt);
  EXPECT_EQ(shared.device_token->read([](const auto& t) { return t; }).value(), token);
  ASSERT_TRUE(shared.control_client->get().has_value());
  const auto sync = task_slot->read([](const auto& handle) { return handle; }).value();
  ASSERT_TRUE(sync.has_value()) << "the runtime sync runs in the cycle's task slot";
  abort_running_task(*task_slot);
  EXPECT_TRUE(eventually([&] { return sync->is_finished(); }));

  // A guest App in screen mode is shown as the App's context, not printed.
  const auto guest_observer = guest_app_observer(shared, std::string(kServer), std::nullopt, events);
  const gateway::GuestProjectSummary guest = guest_app();
  const Printed guest_printed = capture([&] { (*guest_observer)(guest); });
  EXPECT_EQ(guest_printed.out, "");
  std::optional<MonitorEvent> context;
  while (auto next = events_rx.try_recv().event) {
    if (next->is<MonitorEvent::ProjectContext>()) context = std::move(next);
  }
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(std::get<MonitorEvent::ProjectContext>(context->payload).project, guest.app_slug);
  EXPECT_EQ(std::get<MonitorEvent::ProjectContext>(context->payload).deployment, guest.deployment);
}

TEST(AgentGatewayCallbacks, TheGuestAppFillsTheSessionViewAndPrintsTheDashboardBlock) {
  GatewaySharedState shared = GatewaySharedState::create();
  const gateway::GuestProjectSummary guest = guest_app();
  const Bytes certificate{1, 2, 3};
  const auto observer = guest_app_observer(shared, std::string(kServer), certificate, std::nullopt);
  const Printed printed = capture([&] { (*observer)(guest); });

  const auto view = shared.session_view->read([](const auto& v) { return v; }).value();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->server_address, kServer);
  EXPECT_EQ(view->server_certificate, certificate);
  EXPECT_EQ(view->api_key, guest.api_key);
  EXPECT_EQ(view->claim_token, guest.claim_token);
  EXPECT_FALSE(view->claimed);
  const std::string link = gateway::pairing_page_url(kServer, guest.claim_token).value();
  EXPECT_EQ(printed.out,
            "\nDashboard\n  " + link + "\n  Sign in before " + guest.expires_at + " to claim this project.\n");
  EXPECT_EQ(printed.err, "");
}

}  // namespace agent_gateway_command_test
}  // namespace wexo::cli
