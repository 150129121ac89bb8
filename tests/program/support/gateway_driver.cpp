// gateway_driver: an Agent Gateway on its own, for end-to-end tests that kill it or its Server.
//
//   gateway_driver <server-url> <openai-compatible-base-url> <fallback-follow-up>
//
// Serves one OpenAI-compatible entry ("mock", chat model "gpt-test") through the reconnect loop,
// presents the follow-up as its fallback, and keeps its session in $HOME/.wexo/runtime.sqlite
// (loaded when there, else created with a new machine identity and saved). Prints
// "gateway driver ready" once running, each status report as "gateway driver status: <state>:
// <text>" (state 0 connected to 3 degraded), and "gateway driver stopped" when the loop ends; the
// gateway's log (info and up) goes to standard error. SIGTERM or SIGINT stops it like Ctrl-C.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "common/async/io_runtime.hpp"
#include "common/json/value.hpp"
#include "common/log/log.hpp"
#include "common/platform/home.hpp"
#include "gateway/providers/openai_compatible_provider.hpp"
#include "gateway/relay/reconnect_loop.hpp"
#include "gateway/session/stored_session.hpp"

namespace {

std::atomic<bool> g_stop{false};

extern "C" void on_signal(int) { g_stop = true; }

int fail(const std::string& text) {
  std::fprintf(stderr, "gateway driver: %s\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wexo;
  // Whole lines reach the test at once, whatever the output is.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 4) return fail("usage: gateway_driver <server-url> <openai-base-url> <fallback-follow-up>");
  const std::string server_url = argv[1];

  auto home = wexo_home_dir();
  if (!home) return fail(home.error());
  std::error_code ignored;
  std::filesystem::create_directories(*home, ignored);
  auto store = runtime::SqliteRuntimeStore::open(*home / "runtime.sqlite");
  if (!store) return fail("runtime store: " + store.error().message());
  auto key = gateway::gateway_session_state_key("gateway", server_url);
  if (!key) return fail(key.error());
  auto stored = gateway::load_stored_gateway_session(**store, *key, std::nullopt, std::nullopt);
  if (!stored) return fail(stored.error());
  gateway::GatewaySessionRecord record;
  if (*stored) {
    record = std::move(**stored);
  } else {
    auto identity = gateway::MachineIdentity::generate();
    if (!identity) return fail(identity.error());
    auto created = gateway::GatewaySessionRecord::create(std::move(identity).value(),
                                                         static_cast<std::uint64_t>(std::time(nullptr)));
    if (!created) return fail(created.error());
    record = std::move(created).value();
  }
  const gateway::GatewaySessionStore session_store{*key, *store, false};
  if (auto saved = gateway::save_stored_gateway_session(session_store, record); !saved) return fail(saved.error());

  gateway::AgentProviderDefinition entry{.key = "mock",
                                         .name = "Mock models",
                                         .type = "openai-compatible",
                                         .url = argv[2],
                                         .enabled = true,
                                         .auth = gateway::AgentProviderAuthDefinition{"sk-mock-token", std::nullopt},
                                         .config = Json::object({{"chatModel", "gpt-test"}})};
  auto announced = gateway::build_openai_compatible_provider(entry);
  if (!announced) return fail(announced.error());
  gateway::RelaySessionConfig config;
  config.providers = {announced->provider};
  config.agents = {announced->descriptor};
  config.provider_model_index =
      std::make_shared<const telemetry::ProviderModelIndex>(gateway::provider_model_table(config.agents));
  config.server_url = server_url;
  config.fallback_follow_up = std::string(argv[3]);
  config.runtime_store_file = (*home / "runtime.sqlite").string();
  config.observer = std::make_shared<const gateway::GatewayStatusObserver>([](const gateway::GatewayStatusEvent& e) {
    if (const auto* report = std::get_if<gateway::RelayStatusEvent>(&e)) {
      std::printf("gateway driver status: %d: %s\n", static_cast<int>(report->state), report->message.c_str());
    }
  });
  log::set_filter(log::LogFilter::parse("wexo::gateway=info").value());

  gateway::ReconnectLinks links;
  links.store = session_store;
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::thread watcher([interrupt = links.interrupt] {
    while (!g_stop && !interrupt.is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    interrupt.cancel();
  });

  async::IoRuntime io(2);
  io.start();
  std::printf("gateway driver ready\n");
  std::fflush(stdout);
  auto ended = io.block_on(gateway::run_reconnect_loop(config, record, links));
  links.interrupt.cancel();
  watcher.join();
  std::printf("gateway driver stopped\n");
  std::fflush(stdout);
  if (!ended) return fail(ended.error());
  return 0;
}
