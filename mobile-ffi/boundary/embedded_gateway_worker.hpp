#pragma once
// The worker of an in-app gateway: one thread, named "wexo-embedded-gateway" (Linux keeps
// "wexo-embedded-g"), that runs the gateway's Agent Gateway session on a single-threaded io_context
// of its own. It opens the runtime store, loads (or creates and saves) the stored session under the
// "embedded" key of the Server address, with the credentials kept by the app (never written to the
// store), then runs the reconnect loop raced against its stop signal. A stop signal that is sent, or
// whose sender is dropped, ends the loop. Before the thread ends it writes Stopped (stopped, or the
// loop ended without error) or Failed with the error text; an escaped exception writes nothing and
// marks the worker as ended unexpectedly.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/async/oneshot.hpp"
#include "common/bytes.hpp"
#include "common/json/value.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "gateway/protocol/handshake.hpp"
#include "gateway/relay/agent_gateway_provider.hpp"
#include "gateway/telemetry/embedded_telemetry.hpp"
#include "mobile-ffi/boundary/embedded_gateway_cells.hpp"
#include "mobile-ffi/boundary/embedded_gateway_telemetry.hpp"
#include "runtime/application.hpp"

namespace wexo::mobile_ffi {

inline constexpr std::string_view kEmbeddedGatewayThreadName = "wexo-embedded-gateway";
inline constexpr std::string_view kEmbeddedSessionScope = "embedded";

// The gateway's checked configuration.
struct EmbeddedGatewayConfig {
  std::string server_url;
  std::string runtime_database_path;
  std::optional<Bytes> pinned_certificate;
  Json gateway_metadata = Json::object();
};

// What a worker shares with the object that launched it.
struct EmbeddedGatewayWorkerState {
  std::atomic<bool> finished{false};  // the thread's function has returned
  std::atomic<bool> panicked{false};  // it returned by an escaped exception
  std::atomic<bool> stopping{false};  // stop was asked: a session that ends now ends the loop
};

// Everything a worker is given; moved into its thread.
struct EmbeddedGatewayWorkerInputs {
  EmbeddedGatewayConfig config;
  gateway::MachineIdentity identity;
  std::optional<std::string> device_token;
  std::optional<std::string> enrollment_token;
  std::vector<gateway::AgentGatewayProviderRef> providers;
  std::vector<protocol::AgentDescriptor> agents;
  telemetry::ProviderModelIndexRef model_table;
  EmbeddedTelemetry telemetry;
  runtime::RuntimeApplication runtime;
  EmbeddedGatewayCellsRef cells;
};

using EmbeddedGatewayStopSignal = async::OneShot<std::monostate>;

// A launched worker: its thread and the sending end of its stop signal. Destroying a record whose
// thread was not joined lets the thread go on alone; the dropped signal makes it end.
class EmbeddedGatewayWorker {
 public:
  // Starts the thread; throws what std::thread throws when it cannot start one.
  explicit EmbeddedGatewayWorker(EmbeddedGatewayWorkerInputs inputs);
  EmbeddedGatewayWorker(EmbeddedGatewayWorker&&) noexcept = default;
  EmbeddedGatewayWorker& operator=(EmbeddedGatewayWorker&&) = delete;
  ~EmbeddedGatewayWorker();

  bool finished() const { return state_->finished.load(); }
  // Asks the loop to end (a later session end is then no reconnect).
  void signal_stop();
  // Waits for the thread; false when it ended by an escaped exception.
  bool join();

 private:
  std::shared_ptr<EmbeddedGatewayWorkerState> state_;
  std::optional<EmbeddedGatewayStopSignal::Sender> stop_;
  std::thread thread_;
};

}  // namespace wexo::mobile_ffi
