#include "gateway/relay/relay_session_loop.hpp"

#include "common/async/notify.hpp"
#include "common/async/prefetch.hpp"
#include "common/async/semaphore.hpp"
#include "common/async/timeout.hpp"
#include "common/async/wake_timer.hpp"
#include "common/log/log.hpp"
#include "common/platform/host_memory.hpp"
#include "gateway/control/runtime_config_sync.hpp"
#include "gateway/protocol/frame_codec.hpp"
#include "gateway/relay/console_output.hpp"
#include "gateway/relay/display_text.hpp"
#include "gateway/relay/gateway_socket_io.hpp"
#include "gateway/relay/invocation_delivery.hpp"
#include "gateway/relay/invocation_intake.hpp"
#include "gateway/relay/provider_call_task.hpp"
#include "gateway/session/session_helpers.hpp"
#include "gateway/telemetry/trace_io_summary.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace wexo::gateway {
namespace {

using protocol::AgentGatewayMessage;
// Set when the loop ends: the outcome.
using Stop = std::optional<RelaySessionOutcome>;

constexpr std::string_view kUnexpected = "server sent an unexpected agent gateway message";

spdlog::logger& relay_log() {
  static spdlog::logger& logger = log::get("wexo_gateway::relay");
  return logger;
}

Stop stop_failed(std::string text) { return RelaySessionOutcome{RelaySessionOutcome::Failed{std::move(text)}}; }

enum Source : std::size_t { kInterrupt, kTick, kQueue, kMonitor, kSocket, kSourceCount };

class RelaySessionLoop {
 public:
  explicit RelaySessionLoop(RelayLoopContext& context)
      : c_(context),
        clock_(context.links.clock ? *context.links.clock : async::SystemClock::instance()),
        next_tick_(clock_.deadline_after(RELAY_PERIODIC_INTERVAL)),
        last_inbound_(clock_.steady_now()),
        random_(std::random_device{}()) {
    const auto interval = context.heartbeat_interval;
    if (interval.count() > 0) {
      silence_limit_ =
          interval.count() > std::numeric_limits<std::chrono::milliseconds::rep>::max() / RELAY_SILENCE_INTERVALS
              ? std::chrono::milliseconds::max()
              : interval * RELAY_SILENCE_INTERVALS;
    }
  }

  asio::awaitable<RelaySessionOutcome> run() {
    executor_ = co_await asio::this_coro::executor;
    start_sources();
    Stop stop;
    while (!stop) {
      prune_finished_invocations();
      auto next = next_turn();
      stop = co_await std::move(next);
    }
    auto stopping = stop_sources();
    co_await std::move(stopping);
    close_output();
    co_return std::move(*stop);
  }

 private:
  // ---- waiting for the first source -------------------------------------------------------------

  // Each source is watched by a task of its own that keeps what it got until a turn takes it; the
  // loop waits for any of them on one notifier. The output queue and the socket have no other
  // reader from here on.
  void start_sources() {
    wake_timer_.emplace(executor_, clock_, wake_time(), sources_ready_);
    queue_source_.emplace(
        executor_, [queue = output_]() mutable { return queue.receive(); }, sources_ready_,
        async::try_receive_of(output_));
    socket_source_.emplace(
        executor_, [socket = c_.socket]() mutable { return read_gateway_message(socket); }, sources_ready_,
        [socket = c_.socket]() mutable { return try_read_gateway_message(socket); });
    interrupt_source_.emplace(
        executor_, [token = c_.links.interrupt]() { return async::completes(token.cancelled()); }, sources_ready_);
  }

  // The embedded monitor link is read only once the Server is ready for its telemetry; until then
  // its messages wait in the link's queue (and, when that is full, are counted as dropped).
  void start_monitor_source() {
    if (!c_.config.live_monitor || monitor_source_) return;
    auto messages = c_.config.live_monitor->messages();
    monitor_source_.emplace(
        executor_, [messages]() mutable { return messages.receive(); }, sources_ready_,
        async::try_receive_of(messages));
  }

  // Ends the source tasks; an item taken from the output queue but not written is closed with it.
  asio::awaitable<void> stop_sources() {
    if (!queue_source_) co_return;
    {
      auto stopping = async::stop_sources(*queue_source_, *socket_source_, *wake_timer_, *interrupt_source_);
      co_await std::move(stopping);
    }
    if (monitor_source_) {
      auto stopping = async::stop_sources(*monitor_source_);
      co_await std::move(stopping);
    }
    if (!queued_) {
      if (auto item = queue_source_->take()) queued_.emplace(std::move(*item));
    }
  }

  // One timer for the periodic tick and the silence deadline, whichever comes first: the turn
  // after it sees the tick due or the silence too long.
  async::Clock::steady_time wake_time() const {
    return silence_limit_ ? std::min(next_tick_, silence_deadline()) : next_tick_;
  }
  void publish_wake() {
    if (wake_timer_) wake_timer_->set(wake_time());
  }

  void poll() {
    if (!queued_) {
      if (auto item = queue_source_->take()) queued_.emplace(std::move(*item));
    }
    if (!inbound_) {
      if (auto read = socket_source_->take()) inbound_.emplace(std::move(*read));
    }
    if (!monitored_ && monitoring_ready_ && monitor_source_) {
      if (auto message = monitor_source_->take()) monitored_.emplace(std::move(*message));
    }
    (void)wake_timer_->take();  // the wake is looked at below; the next sleep starts
    if (!tick_ && clock_.steady_now() >= next_tick_) tick_ = true;
  }

  bool silent() const {
    if (!silence_limit_) return false;
    const auto quiet_for = clock_.steady_now() - last_inbound_;
    return quiet_for > *silence_limit_;
  }

  async::Clock::steady_time silence_deadline() const {
    const auto deadline = last_inbound_ + *silence_limit_;
    return deadline < last_inbound_ ? async::Clock::steady_time::max() : deadline + std::chrono::milliseconds(1);
  }

  asio::awaitable<void> wait_for_any() {
    publish_wake();
    auto any = [this] {
      return queue_source_->ready() || socket_source_->ready() || wake_timer_->reached() ||
             interrupt_source_->ready() || (monitoring_ready_ && monitor_source_ && monitor_source_->ready());
    };
    auto waiting = sources_ready_.wait_until(any);
    co_await std::move(waiting);
  }

  asio::awaitable<Stop> next_turn() {
    for (;;) {
      poll();
      const std::size_t start = std::uniform_int_distribution<std::size_t>(0, kSourceCount - 1)(random_);
      for (std::size_t i = 0; i < kSourceCount; ++i) {
        auto acting = act((start + i) % kSourceCount);
        if (auto acted = co_await std::move(acting)) co_return std::move(*acted);
      }
      if (silent()) co_return stop_failed("server stopped sending heartbeats");
      co_await wait_for_any();
    }
  }

  // None when the source had nothing; else what the turn decided (none inside: go on).
  asio::awaitable<std::optional<Stop>> act(std::size_t source) {
    switch (source) {
      case kInterrupt:
        if (!c_.links.interrupt.is_cancelled()) co_return std::nullopt;
        stop_requested_ = true;
        co_return co_await shut_down();
      case kTick: {
        if (!tick_) co_return std::nullopt;
        tick_ = false;
        next_tick_ = clock_.deadline_after(RELAY_PERIODIC_INTERVAL);
        publish_wake();
        auto working = periodic_work();
        co_return co_await std::move(working);
      }
      case kQueue: {
        if (!queued_) co_return std::nullopt;
        std::optional<OutboundItem> item = std::move(*queued_);
        queued_.reset();
        if (!item) co_return stop_failed("agent gateway output queue closed");
        // What else is queued already goes out with it, in one transmission.
        bool closed = false;
        std::vector<OutboundItem> items = async::take_batch(
            *queue_source_, std::move(*item), OUTBOUND_WRITE_BATCH, [](const OutboundItem&) { return false; }, closed);
        if (closed) queued_.emplace(std::nullopt);  // the next turn ends the loop
        auto writing = write_items(std::move(items));
        co_return co_await std::move(writing);
      }
      case kMonitor: {
        if (!monitored_) co_return std::nullopt;
        std::optional<telemetry::EmbeddedTelemetryMessage> message = std::move(*monitored_);
        monitored_.reset();
        if (!message) {
          // Closed: nothing more comes from the link.
          monitoring_ready_ = false;
          monitor_source_->stop();
          co_return Stop();
        }
        auto forwarding = forward_embedded(std::move(*message));
        co_return co_await std::move(forwarding);
      }
      default: {
        if (!inbound_) co_return std::nullopt;
        GatewayRead read = std::move(*inbound_);
        inbound_.reset();
        last_inbound_ = clock_.steady_now();
        publish_wake();
        if (!read) {
          if (read.error().text == SERVER_DISCONNECTED) co_return co_await shut_down();
          if (read.error().frame) {
            skip_undecodable(*read.error().frame, read.error().text);
            co_return Stop();
          }
          co_return stop_failed(std::move(read.error().text));
        }
        auto dispatching = dispatch(std::move(read).value());
        co_return co_await std::move(dispatching);
      }
    }
  }

  // ---- what the loop does -----------------------------------------------------------------------

  asio::awaitable<Stop> send(const AgentGatewayMessage& message) {
    auto sending = send_gateway_message(c_.socket, message);
    auto sent = co_await std::move(sending);
    if (!sent) co_return stop_failed(std::move(sent).error());
    co_return Stop();
  }

  // The frames leave in one transmission; each acknowledgement says whether its frame was written.
  // A frame that cannot be encoded ends the session after the ones before it were written, as
  // writing them one by one would.
  asio::awaitable<Stop> write_items(std::vector<OutboundItem> items) {
    std::vector<const AgentGatewayMessage*> messages;
    messages.reserve(items.size());
    for (const OutboundItem& item : items) messages.push_back(&item.message);
    protocol::EncodedMessages encoded = protocol::encode_gateway_messages(messages);
    const std::size_t written = encoded.texts.size();
    std::optional<std::string> failure;
    if (encoded.error) failure = std::string(*encoded.error);
    bool sent = true;
    if (written > 0) {
      auto sending = c_.socket.send_texts(std::move(encoded.texts));
      auto result = co_await std::move(sending);
      if (!result) {
        sent = false;
        failure = std::move(result.error().message);
      }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].acknowledgement) items[i].acknowledgement->send(sent && i < written);
    }
    if (failure) co_return stop_failed(std::move(*failure));
    co_return Stop();
  }

  // A batch of the embedded runtime's telemetry, with the host's memory figures once the Server
  // asked for them.
  asio::awaitable<Stop> send_batch(telemetry::RuntimeTelemetryBatch batch) {
    if (c_.config.live_monitor && c_.config.live_monitor->host_metrics_on()) {
      const HostMemory memory = read_host_memory();
      batch.host_metrics = telemetry::RuntimeHostMetrics{memory.process_rss_bytes, memory.total_memory_bytes};
    }
    const AgentGatewayMessage message(AgentGatewayMessage::RuntimeTelemetry{std::move(batch)});
    auto sending = send(message);
    co_return co_await std::move(sending);
  }

  // One message of the embedded runtime: Started, Stage and Terminal become a batch for the
  // Server; a summary waits in its invocation's record for the next one.
  asio::awaitable<Stop> forward_embedded(telemetry::EmbeddedTelemetryMessage message) {
    auto batch = telemetry::apply_embedded_telemetry_message(c_.config.live_monitor, c_.config.provider_model_index,
                                                             in_flight_, std::move(message), clock_.steady_now());
    if (!batch) co_return Stop();
    auto sending = send_batch(std::move(*batch));
    co_return co_await std::move(sending);
  }

  asio::awaitable<Stop> periodic_work() {
    auto expired = telemetry::expire_stale_embedded_telemetry(c_.config.live_monitor, in_flight_, clock_.steady_now(),
                                                              clock_.wall_now());
    if (!expired) co_return stop_failed(std::move(expired).error());
    for (telemetry::RuntimeTelemetryBatch& batch : *expired) {
      auto sending = send_batch(std::move(batch));
      if (Stop stop = co_await std::move(sending)) co_return stop;
    }
    co_await sync_and_report();
    co_return Stop();
  }

  asio::awaitable<void> sync_and_report() {
    auto syncing = control::sync_runtime_configuration(c_.config, c_.record);
    auto synced = co_await std::move(syncing);
    if (!synced) {
      std::string text = runtime_sync_unavailable_text(synced.error());
      console_eprintln(c_.config.quiet, text);
      report_gateway_status(c_.config.observer, RelayStatus::degraded, std::move(text));
    } else {
      control::report_connected_unless_dropping(c_.config.observer, c_.links.trace_queue.get());
    }
  }

  // One bad frame does not end the session: an agent.invoke that names its request and channel is
  // answered with a failure, anything else is skipped.
  void skip_undecodable(const std::string& frame_text, const std::string& error) {
    auto frame = protocol::decode_gateway_frame(frame_text);
    if (frame) {
      if (const auto* request = std::get_if<protocol::RequestFrame>(&*frame);
          request && request->method == protocol::names::AGENT_INVOKE && request->params &&
          request->params->is_object()) {
        auto request_id = Uuid::parse(request->id);
        const auto channel = request->params->find("channelId");
        if (request_id && channel != request->params->end() && channel->is_number_unsigned() &&
            channel->get<std::uint64_t>() != 0) {
          queue_invocation_error(*request_id, channel->get<std::uint64_t>(), "INVALID_REQUEST", error);
          return;
        }
      }
    }
    relay_log().warn("skipped an agent gateway message that could not be read: {}", sanitize_display_text(error));
  }

  bool queue_invocation_error(const Uuid& request_id, std::uint64_t channel_id, std::string_view code,
                              std::string_view text) {
    OutboundItem item{std::nullopt, build_invoke_error(request_id, channel_id, code, text)};
    return output_.try_send(std::move(item)) == async::SendStatus::sent;
  }

  asio::awaitable<Stop> dispatch(AgentGatewayMessage message) {
    using M = AgentGatewayMessage;
    if (auto* invoke = message.get_if<M::Invoke>()) co_return take_in(std::move(*invoke));
    if (const auto* error = message.get_if<M::Error>()) {
      if (error->request_id || error->channel_id) co_return stop_failed(std::string(kUnexpected));
      if (error->code == "CREDENTIAL_REVOKED") co_return co_await shut_down();
      if (error->code == "SESSION_REPLACED") {
        std::string text = "Agent Gateway session replaced: " + sanitize_display_text(error->message);
        console_eprintln(c_.config.quiet, text);
        report_gateway_status(c_.config.observer, RelayStatus::reconnecting, std::move(text));
        co_return co_await shut_down();
      }
      co_return stop_failed("server rejected agent gateway: " + sanitize_display_text(error->message));
    }
    if (const auto* cancel = message.get_if<M::Cancel>()) {
      cancel_invocation(running_, cancel->payload.request_id, c_.config.capture, c_.config.observer);
      co_return Stop();
    }
    if (message.get_if<M::InvocationActivityReady>()) {
      activity_ready_ = true;
      co_return Stop();
    }
    if (const auto* heartbeat = message.get_if<M::Heartbeat>()) {
      if (heartbeat->payload.session_id != c_.session_id)
        co_return stop_failed("server heartbeat session does not match");
      const M reply(M::HeartbeatAck{heartbeat->payload});
      co_return co_await send(reply);
    }
    if (message.get_if<M::RuntimeConfigChanged>()) {
      co_await sync_and_report();
      co_return Stop();
    }
    if (message.get_if<M::RuntimeMonitoringReady>()) {
      monitoring_ready_ = c_.config.live_monitor != nullptr;
      start_monitor_source();
      co_return Stop();
    }
    if (message.get_if<M::RuntimeHostMetricsReady>()) {
      if (c_.config.live_monitor) c_.config.live_monitor->switch_on_host_metrics();
      co_return Stop();
    }
    if (auto* feedback = message.get_if<M::TraceApplicationFeedback>()) {
      if (c_.config.observer) c_.config.observer->notify(ApplicationFeedbackNotice{std::move(feedback->payload)});
      co_return Stop();
    }
    co_return stop_failed(std::string(kUnexpected));
  }

  // ---- invocations ------------------------------------------------------------------------------

  void prune_finished_invocations() {
    std::erase_if(running_, [](const auto& entry) { return entry.second.task.is_finished(); });
  }

  Stop take_in(AgentGatewayMessage::Invoke invoke) {
    const Uuid request_id = invoke.request_id;
    protocol::InvokeParams& params = invoke.params;
    if (running_.contains(request_id)) {
      queue_invocation_error(request_id, params.channel_id, "DUPLICATE_REQUEST", "The request id is already running.");
      return Stop();
    }
    const auto started = clock_.steady_now();
    const auto& providers = c_.config.providers;
    std::string capability = json_str_field(params.binding, "capability").value_or("chat");
    const auto resolved = resolve_provider_key(params.binding, params.binding_id, params.profile_id, params.agent_id,
                                               c_.config.route_overrides);
    AgentGatewayProviderRef provider = choose_agent_provider(providers, resolved);
    std::string provider_key = invocation_provider_key(providers, provider, resolved);
    std::optional<std::string> model =
        lookup_string_pair_entry(c_.config.provider_model_index, provider_key, capability);
    auto recorder = std::make_shared<telemetry::InvocationTelemetryRecorder>(
        telemetry::TraceInvocationStarted{provider_key, capability, model},
        telemetry::bounded_trace_io_summary(params.input));

    // Shared from here on by the started notice, the capture record and the provider call.
    auto binding = std::make_shared<const Json>(std::move(params.binding));
    auto input = std::make_shared<const Json>(std::move(params.input));
    std::string agent_name = agent_display_name(*binding, params.agent_id);
    if (c_.config.observer) {
      auto now_ms = unix_time_ms(clock_.wall_now());
      if (!now_ms) return stop_failed(std::move(now_ms).error());
      c_.config.observer->notify(InvocationStartedNotice{.request_id = request_id,
                                                         .endpoint_id = params.endpoint_id,
                                                         .profile_id = params.profile_id,
                                                         .binding_id = params.binding_id,
                                                         .agent_id = params.agent_id,
                                                         .agent_name = agent_name,
                                                         .provider_key = provider_key,
                                                         .capability = capability,
                                                         .model = model,
                                                         .model_config = model_config_subset(*binding),
                                                         .started_at_ms = *now_ms,
                                                         .timeout_ms = params.timeout_ms,
                                                         .input = input});
    }

    InvocationContext context{.capability = std::move(capability),
                              .provider_key = std::move(provider_key),
                              .control_client = c_.control_client,
                              .clock = &clock_,
                              .started = started,
                              .output = output_,
                              .recorder = std::move(recorder),
                              .trace_queue = c_.links.trace_queue,
                              .trace_permits = c_.links.trace_permits,
                              .observer = c_.config.observer,
                              .capture = c_.config.capture,
                              .request_id = request_id,
                              .binding_id = params.binding_id,
                              .permit = std::nullopt};

    // The capture record copies the names: it is made only when a capture sink takes it.
    if (context.capture &&
        !output_queue_try_send(std::optional<CaptureQueue>(context.capture->queue),
                               CaptureRecord(CaptureStarted{context.capture->context, request_id, params.binding_id,
                                                            std::move(agent_name), context.provider_key,
                                                            context.capability, binding, input, params.timeout_ms}))) {
      notify_capture_dropped(context.observer, context);
    }

    std::optional<async::Semaphore::Permit> permit = invocation_permits_->try_acquire();
    if (!permit) {
      AgentGatewayMessage rejection = build_invoke_error(request_id, params.channel_id, "BACKPRESSURE",
                                                         "The agent gateway has reached its concurrent call limit.");
      if (auto task = deliver_rejection(std::move(context), std::move(rejection),
                                        "The agent gateway has reached its concurrent call limit.", error_permits_)) {
        running_.insert_or_assign(request_id, RunningInvocation{std::move(*task), std::nullopt});
      }
      return Stop();
    }
    context.permit = std::move(permit);
    if (!provider) {
      auto reporting = report_provider_not_available(std::move(context), params.channel_id);
      running_.insert_or_assign(request_id,
                                RunningInvocation{TaskHandle::spawn(executor_, std::move(reporting)), std::nullopt});
      return Stop();
    }
    runtime::InvocationCancellation cancellation;
    ProviderCallData call{.agent_id = params.agent_id,
                          .binding = std::move(binding),
                          .input = std::move(input),
                          .channel_id = params.channel_id,
                          .timeout_ms = params.timeout_ms,
                          .activity_interval = activity_interval(params.timeout_ms),
                          .provider = std::move(provider),
                          .cancellation = cancellation,
                          .activity_ready = activity_ready_};
    // The call runs on the session's own executor: its frames, its acknowledgement and (in one
    // process) the Server's side of the session all stay on this thread, so its hand-offs wake no
    // other core.
    auto calling = run_provider_call(std::move(context), std::move(call));
    running_.insert_or_assign(
        request_id, RunningInvocation{TaskHandle::spawn(executor_, std::move(calling)), std::move(cancellation)});
    return Stop();
  }

  // ---- ending -----------------------------------------------------------------------------------

  asio::awaitable<Stop> shut_down() {
    auto stopping = stop_sources();
    co_await std::move(stopping);
    std::vector<TaskHandle> kept;
    for (auto& [id, entry] : running_) {
      if (entry.cancellation) {
        entry.cancellation->cancel();
        kept.push_back(entry.task);
      } else {
        entry.task.abort();
      }
    }
    running_.clear();
    const auto deadline = clock_.deadline_after(RELAY_SHUTDOWN_GRACE);
    for (const TaskHandle& task : kept) {
      if (task.is_finished()) continue;
      if (clock_.steady_now() < deadline) {
        auto finishing = task.finished();
        auto bounded = async::with_deadline(clock_, deadline, std::move(finishing));
        if (co_await std::move(bounded)) continue;
      }
      task.abort();
    }
    auto closing = c_.socket.close(std::nullopt);
    (void)co_await std::move(closing);
    co_return RelaySessionOutcome{RelaySessionOutcome::Ended{stop_requested_}};
  }

  // Whatever is still queued is not delivered; tasks that wait for it learn so at once, later
  // sends fail.
  void close_output() {
    output_.close();
    if (queued_ && *queued_ && (*queued_)->acknowledgement) (*queued_)->acknowledgement->send(false);
    queued_.reset();
    while (auto item = output_.try_receive()) {
      if (item->acknowledgement) item->acknowledgement->send(false);
    }
  }

  RelayLoopContext& c_;
  async::Clock& clock_;
  asio::any_io_executor executor_;
  OutboundQueue output_{OUTBOUND_QUEUE_CAPACITY};
  std::shared_ptr<async::Semaphore> invocation_permits_ = std::make_shared<async::Semaphore>(INVOCATION_PERMITS);
  std::shared_ptr<async::Semaphore> error_permits_ = std::make_shared<async::Semaphore>(ERROR_DELIVERY_PERMITS);
  RunningInvocations running_;
  telemetry::EmbeddedTelemetryMap in_flight_;
  async::Clock::steady_time next_tick_;
  async::Clock::steady_time last_inbound_;
  std::optional<std::chrono::milliseconds> silence_limit_;
  std::optional<std::optional<OutboundItem>> queued_;
  std::optional<GatewayRead> inbound_;
  async::Notify sources_ready_;
  std::optional<async::Prefetch<std::optional<OutboundItem>>> queue_source_;
  std::optional<async::Prefetch<GatewayRead>> socket_source_;
  std::optional<async::WakeTimer> wake_timer_;
  std::optional<async::Prefetch<bool>> interrupt_source_;
  std::optional<async::Prefetch<std::optional<telemetry::EmbeddedTelemetryMessage>>> monitor_source_;
  std::optional<std::optional<telemetry::EmbeddedTelemetryMessage>> monitored_;
  bool tick_ = false;
  bool activity_ready_ = false;
  bool monitoring_ready_ = false;
  bool stop_requested_ = false;
  std::minstd_rand random_;
};

}  // namespace

std::string runtime_sync_unavailable_text(std::string_view error) {
  return "Runtime configuration sync is unavailable: " + sanitize_display_text(error);
}

asio::awaitable<RelaySessionOutcome> run_relay_session_loop(RelayLoopContext context) {
  RelaySessionLoop loop(context);
  auto running = loop.run();
  co_return co_await std::move(running);
}

}  // namespace wexo::gateway
