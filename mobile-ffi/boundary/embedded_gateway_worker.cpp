#include "mobile-ffi/boundary/embedded_gateway_worker.hpp"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include "common/async/blocking.hpp"
#include "gateway/relay/reconnect_loop.hpp"
#include "gateway/session/stored_session.hpp"
#include "runtime/store/sqlite_runtime_store.hpp"

namespace wexo::mobile_ffi {
namespace {

namespace asio = boost::asio;

// Unix seconds now; 1 when the clock reads before 1970.
std::uint64_t created_at_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 1;
}

gateway::RelaySessionConfig relay_config(EmbeddedGatewayWorkerInputs& in) {
  gateway::RelaySessionConfig config;
  config.follow_up = in.enrollment_token;
  config.gateway_metadata = in.config.gateway_metadata;
  config.server_url = in.config.server_url;
  config.providers = in.providers;
  config.agents = in.agents;
  config.pinned_certificate = in.config.pinned_certificate;
  config.observer = status_observer(in.cells);
  config.provider_model_index = in.model_table;
  // The runtime's telemetry waits on the monitor link until the Server is ready for it; the session
  // then sends it on as runtime telemetry batches, with the count of what could not be queued.
  config.live_monitor = in.telemetry.link;
  config.guest_bootstrap = !in.device_token && !in.enrollment_token;
  config.quiet = true;
  config.runtime_store_file = in.config.runtime_database_path;
  config.embedded_runtime = std::make_shared<runtime::RuntimeApplication>(in.runtime);
  return config;
}

// The reconnect loop raced against the stop signal; the signal wins when it is sent or dropped.
asio::awaitable<Result<void, std::string>> gateway_main(EmbeddedGatewayWorkerInputs& in,
                                                        gateway::GatewaySessionRecord& record,
                                                        const gateway::GatewaySessionStore& store,
                                                        EmbeddedGatewayStopSignal::Receiver& stop,
                                                        const EmbeddedGatewayWorkerState& state) {
  if (record.guest_app) {
    const WexoGuestProject guest = guest_project_of(*record.guest_app);
    (void)in.cells->guest_project.write([&](std::optional<WexoGuestProject>& value) { value = guest; });
  }
  const gateway::RelaySessionConfig config = relay_config(in);
  gateway::ReconnectLinks links;
  links.store = store;
  links.authorization_observer = authorization_observer(in.cells);
  links.pairing_observer = pairing_observer(in.cells);
  links.guest_app_observer = guest_project_observer(in.cells);
  links.stop_requested = [&state] { return state.stopping.load(); };

  Result<void, std::string> looped;
  auto loop = [&]() -> asio::awaitable<void> {
    auto running = gateway::run_reconnect_loop(config, record, links);
    looped = co_await std::move(running);
  };
  auto stopped = [&]() -> asio::awaitable<void> {
    auto waiting = stop.receive();
    co_await std::move(waiting);
  };
  using namespace asio::experimental::awaitable_operators;
  auto racing = loop() || stopped();
  const auto winner = co_await std::move(racing);
  if (winner.index() == 1) co_return Result<void, std::string>{};
  co_return looped;
}

// The worker thread's body: runs the session until the stop signal or an error. Done, or the error
// text.
Result<void, std::string> run_embedded_gateway_worker(EmbeddedGatewayWorkerInputs& inputs,
                                                      EmbeddedGatewayStopSignal::Receiver stop,
                                                      const EmbeddedGatewayWorkerState& state) {
  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::exception& failure) {
    return unexpected(std::string(failure.what()));
  }
  auto store = runtime::SqliteRuntimeStore::open(std::filesystem::path(inputs.config.runtime_database_path));
  if (!store) return unexpected(store.error().message());
  WEXO_TRY(std::string key, gateway::gateway_session_state_key(kEmbeddedSessionScope, inputs.config.server_url));
  WEXO_TRY(auto stored, gateway::load_stored_gateway_session(**store, key, inputs.identity, inputs.device_token));
  gateway::GatewaySessionStore session_store{key, *store, true};
  std::optional<gateway::GatewaySessionRecord> record = std::move(stored);
  if (!record) {
    WEXO_TRY(gateway::GatewaySessionRecord fresh,
             gateway::GatewaySessionRecord::create(inputs.identity, created_at_now()));
    WEXO_CHECK(gateway::save_stored_gateway_session(session_store, fresh));
    // The app's Device Token is held in memory only; the Server's welcome completes its metadata.
    fresh.device_token = inputs.device_token;
    record = std::move(fresh);
  }

  std::optional<Result<void, std::string>> result;
  std::exception_ptr escaped;
  asio::co_spawn(*io, gateway_main(inputs, *record, session_store, stop, state),
                 [&](std::exception_ptr failure, Result<void, std::string> ended) {
                   escaped = failure;
                   result = std::move(ended);
                   io->stop();
                 });
  io->run();
  io.reset();
  if (escaped) std::rethrow_exception(escaped);
  if (!result) return unexpected(std::string("embedded gateway worker stopped before its session ended"));
  return std::move(*result);
}

}  // namespace

EmbeddedGatewayWorker::EmbeddedGatewayWorker(EmbeddedGatewayWorkerInputs inputs)
    : state_(std::make_shared<EmbeddedGatewayWorkerState>()) {
  auto [sender, receiver] = EmbeddedGatewayStopSignal::make();
  stop_.emplace(std::move(sender));
  thread_ = std::thread([inputs = std::move(inputs), stop = std::move(receiver), state = state_]() mutable {
    // The shared blocking pool starts its threads on first use, and a new thread takes its
    // creator's name: it is made before this thread is named.
    (void)async::BlockingPool::shared();
    const std::string name(kEmbeddedGatewayThreadName.substr(0, 15));
    pthread_setname_np(pthread_self(), name.c_str());
    const EmbeddedGatewayCellsRef cells = inputs.cells;
    try {
      auto ended = run_embedded_gateway_worker(inputs, std::move(stop), *state);
      if (ended) {
        (void)cells->set_status(WexoEmbeddedGatewayState::stopped);
      } else {
        (void)cells->set_status(WexoEmbeddedGatewayState::failed, std::move(ended).error());
      }
    } catch (...) {
      state->panicked.store(true);
    }
    state->finished.store(true);
  });
}

EmbeddedGatewayWorker::~EmbeddedGatewayWorker() {
  if (thread_.joinable()) thread_.detach();
}

void EmbeddedGatewayWorker::signal_stop() {
  if (state_) state_->stopping.store(true);
  if (stop_) {
    stop_->send(std::monostate{});
    stop_.reset();
  }
}

bool EmbeddedGatewayWorker::join() {
  if (thread_.joinable()) thread_.join();
  return !state_ || !state_->panicked.load();
}

}  // namespace wexo::mobile_ffi
