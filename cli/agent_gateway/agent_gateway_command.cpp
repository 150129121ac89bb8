#include "cli/agent_gateway/agent_gateway_command.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "cli/agent_gateway/capture_worker.hpp"
#include "cli/agent_gateway/device_info.hpp"
#include "cli/agent_gateway/gateway_activity.hpp"
#include "cli/agent_gateway/gateway_callbacks.hpp"
#include "cli/agent_gateway/provider_checks.hpp"
#include "cli/agent_gateway/provider_labels.hpp"
#include "cli/agent_gateway/session_lines.hpp"
#include "cli/agent_gateway/session_preparation.hpp"
#include "cli/agent_gateway/task_slot.hpp"
#include "cli/launcher/interrupt.hpp"
#include "common/async/blocking.hpp"
#include "common/async/own_strand.hpp"
#include "common/async/race.hpp"
#include "common/log/log.hpp"
#include "gateway/providers/openai_compatible_provider.hpp"
#include "gateway/relay/console_output.hpp"
#include "gateway/relay/reconnect_loop.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"

namespace wexo::cli {
namespace {

// How one cycle ended, when it did not end the task.
enum class CycleEnd { next_now, retry_later };

struct CycleOutcome {
  CycleEnd end = CycleEnd::next_now;
  std::string retry_message;  // for retry_later
};

// A cycle's result: an error text ends the task, none means the shutdown flag ended it.
using CycleResult = Result<std::optional<CycleOutcome>, std::string>;

CycleResult next_cycle_now() { return std::optional<CycleOutcome>(CycleOutcome{CycleEnd::next_now, {}}); }
CycleResult retry_later(std::string message) {
  return std::optional<CycleOutcome>(CycleOutcome{CycleEnd::retry_later, std::move(message)});
}

class AgentGateway {
 public:
  AgentGateway(GatewaySettings settings, async::Watch<bool>::Receiver shutdown,
               std::optional<MonitorEventQueue::Sender> events, GatewaySharedState shared, async::Clock& clock)
      : settings_(std::move(settings)),
        shutdown_(std::move(shutdown)),
        events_(std::move(events)),
        shared_(std::move(shared)),
        clock_(clock),
        console_(!events_) {}

  asio::awaitable<Result<void, std::string>> run() {
    WEXO_CO_CHECK(prepare_app_session(settings_));
    if (console_) gateway::console_println(false, "Wexo");
    push(MonitorEvent::Connection{std::nullopt, MonitorLinkState::Waiting});
    for (;;) {
      if (shutdown_.get()) co_return Result<void, std::string>();
      auto cycling = cycle();
      auto outcome = co_await std::move(cycling);
      if (!outcome) co_return unexpected(std::move(outcome).error());
      if (!*outcome) co_return Result<void, std::string>();  // the shutdown flag
      if ((*outcome)->end == CycleEnd::retry_later) {
        auto waiting = wait_before_retry((*outcome)->retry_message, shutdown_, console_, clock_);
        co_await std::move(waiting);
      }
    }
  }

 private:
  asio::awaitable<CycleResult> cycle() {
    shared_.control_client->clear();
    clear_session_view(*shared_.session_view, *shared_.device_token);
    WEXO_CO_TRY(gateway::GatewayEnrollmentSettings enrollment, gateway_enrollment_settings(settings_));
    const std::filesystem::path registry_path = enrollment.providers_registry_path;
    auto reading = async::run_blocking([&registry_path] { return gateway::read_registry_bytes(registry_path); });
    std::string registry_bytes = co_await std::move(reading);
    WEXO_CO_CHECK(ensure_directory(enrollment.home_dir));
    if (console_) WEXO_CO_CHECK(print_runtime_line(enrollment));

    auto checking = check_gateway_providers(enrollment, console_);
    WEXO_CO_TRY(CheckedProviders checked, co_await std::move(checking));
    if (checked.supported && checked.providers.empty()) {
      // A provider that cannot serve as written says why: its server may answer well enough.
      push(MonitorEvent::Connection{checked.problems.empty() ? std::string("No configured Agent Provider is reachable")
                                                             : checked.problems.front(),
                                    MonitorLinkState::Attention});
      co_return retry_later("No configured Agent Provider is reachable.");
    }
    if (console_) {
      gateway::console_println(
          false, fmt::format("  Ready: {} providers, {} agents", checked.providers.size(), checked.agents.size()));
    }
    const bool registry_changed = !previous_registry_ || *previous_registry_ != registry_bytes;
    const std::uint64_t generation =
        shared_.capture_corpus->reset(*shared_.route_overrides, checked.providers, checked.agents, registry_changed);
    previous_registry_ = registry_bytes;
    if (events_) {
      std::vector<MonitorAgent> agents;
      for (const protocol::AgentDescriptor& descriptor : checked.agents) {
        std::vector<MonitorAgent> entries = monitor_agents_from_descriptor(descriptor);
        agents.insert(agents.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
      }
      push(MonitorEvent::Agents{std::move(agents)});
      push(MonitorEvent::ProviderLabels{runtime_provider_labels(checked.agents)});
    }

    WEXO_CO_TRY(gateway::GatewaySessionStore store, open_session_store(enrollment, settings_.profile));
    WEXO_CO_TRY(gateway::GatewaySessionRecord record, load_or_create_stored_session(store));
    std::optional<std::string> app_to_join = enrollment.enrollment_token_or_app_id;
    if (!app_to_join) app_to_join = record.pending_app_id;
    if (settings_.local_app) {
      show_pending_pairing(*shared_.session_view, enrollment.server_address, settings_.server_certificate,
                           settings_.local_app->app_id, settings_.local_app->deployment_id);
    }
    if (record.guest_app) {
      show_guest_app(*shared_.session_view, enrollment.server_address, settings_.server_certificate, *record.guest_app);
      push(MonitorEvent::ProjectContext{record.guest_app->app_slug, record.guest_app->deployment});
    } else {
      push(MonitorEvent::ProjectContext{std::string(), std::nullopt});
    }
    if (console_) print_gateway_session_status(record, enrollment.server_address);

    gateway::RelaySessionConfig config;
    config.follow_up = std::move(app_to_join);
    config.gateway_metadata = gateway_device_info();
    config.server_url = enrollment.server_address;
    config.provider_model_index =
        std::make_shared<const telemetry::ProviderModelIndex>(gateway::provider_model_table(checked.agents));
    config.providers = std::move(checked.providers);
    config.agents = std::move(checked.agents);
    config.pinned_certificate = settings_.server_certificate;
    config.fallback_follow_up = enrollment.bootstrap_token;
    config.guest_bootstrap = settings_.server_is_remote;
    config.quiet = !console_;
    config.runtime_store_file = gateway::runtime_store_path(enrollment).string();
    config.route_overrides = shared_.route_overrides;
    config.observer = gateway_activity_observer(
        {shared_.capture_corpus, events_, nullptr,
         std::make_shared<GatewayStatusFile>(gateway_status_file_path(enrollment.home_dir, settings_.profile))});
    gateway::CaptureQueue captures(kCaptureQueueCapacity);
    config.capture = gateway::CaptureSink{captures, generation};

    const auto executor = co_await asio::this_coro::executor;
    const gateway::TaskHandle capture_worker =
        gateway::TaskHandle::spawn(executor, run_capture_worker(shared_.capture_corpus, captures, events_));
    auto task_slot = std::make_shared<TaskSlot>();
    gateway::ReconnectLinks links;
    links.store = store;
    links.authorization_observer =
        authorization_observer(executor, shared_, enrollment.server_address, task_slot, events_, clock_);
    links.guest_app_observer =
        guest_app_observer(shared_, enrollment.server_address, settings_.server_certificate, events_);
    links.clock = &clock_;
    links.stop_requested = [flag = shutdown_] { return flag.get(); };

    std::optional<gateway::GatewayRelayResult> relayed;
    auto relay = [&]() -> asio::awaitable<void> {
      auto running =
          gateway::run_gateway_relay(config, record, links, registry_path, registry_bytes, async::CancellationToken());
      relayed.emplace(co_await std::move(running));
    };
    auto racing = async::race(relay(), launcher_shutdown_signal(shutdown_));
    const std::size_t first = co_await std::move(racing);
    abort_running_task(*task_slot);
    // The relay's copies of the queue stay with `config`: closing it is what lets the worker end.
    captures.close();
    if (first == 1 || !relayed) co_return CycleResult(std::nullopt);

    const bool registry_branch = relayed->end == gateway::GatewayRelayResult::End::registry_changed;
    if (registry_branch) capture_worker.abort();
    auto worker_end = capture_worker.finished();
    co_await std::move(worker_end);
    if (registry_branch) {
      if (console_) gateway::console_println(false, "Agent provider configuration changed; reconnecting.");
      push(MonitorEvent::Connection{"Agent provider configuration changed", MonitorLinkState::Attention});
      co_return next_cycle_now();
    }
    if (relayed->loop) co_return next_cycle_now();
    push(
        MonitorEvent::Connection{telemetry::redact_provider_error(relayed->loop.error()), MonitorLinkState::Attention});
    co_return retry_later("Agent Gateway stopped (" + relayed->loop.error() + ").");
  }

  void push(MonitorEvent event) const {
    if (events_) (void)events_->push(std::move(event));
  }

  GatewaySettings settings_;
  async::Watch<bool>::Receiver shutdown_;
  std::optional<MonitorEventQueue::Sender> events_;  // screen mode
  GatewaySharedState shared_;
  async::Clock& clock_;
  const bool console_;
  std::optional<std::string> previous_registry_;  // of the last cycle that got past its provider checks
};

asio::awaitable<Result<void, std::string>> run_gateway(GatewaySettings settings, async::Watch<bool>::Receiver shutdown,
                                                       std::optional<MonitorEventQueue::Sender> events,
                                                       GatewaySharedState shared, async::Clock& clock) {
  AgentGateway gateway(std::move(settings), std::move(shutdown), std::move(events), std::move(shared), clock);
  auto running = gateway.run();
  co_return co_await std::move(running);
}

}  // namespace

asio::awaitable<Result<void, std::string>> run_agent_gateway(GatewaySettings settings,
                                                             async::Watch<bool>::Receiver shutdown,
                                                             std::optional<MonitorEventQueue::Sender> events,
                                                             GatewaySharedState shared, AgentGatewayOptions options) {
  async::Clock& clock = options.clock ? *options.clock : async::SystemClock::instance();
  auto gateway = run_gateway(std::move(settings), std::move(shutdown), std::move(events), std::move(shared), clock);
  auto running = async::on_own_strand(std::move(gateway));
  co_return co_await std::move(running);
}

asio::awaitable<void> wait_before_retry(std::string message, async::Watch<bool>::Receiver shutdown, bool console,
                                        async::Clock& clock) {
  if (console) {
    gateway::console_eprintln(false,
                              fmt::format("{} Waiting {}s before retrying.", message, kGatewayRetryPause.count()));
  } else {
    log::gateway().warn("Agent Gateway will retry message={} retry_seconds={}",
                        telemetry::redact_provider_error(message), kGatewayRetryPause.count());
  }
  const auto deadline = clock.deadline_after(kGatewayRetryPause);
  auto pause = [&]() -> asio::awaitable<void> {
    auto sleeping = clock.try_sleep_until(deadline);
    co_await std::move(sleeping);
  };
  auto racing = async::race(pause(), launcher_shutdown_signal(std::move(shutdown)));
  co_await std::move(racing);
}

}  // namespace wexo::cli
