#pragma once
// EmbeddedGateway: the object behind WexoEmbeddedGateway, an optional Agent Gateway inside the app
// that connects to a Server and answers the Server's invocations from one EmbeddedRuntime.
//
// The app creates it over a runtime with a checked configuration, starts it with the credentials it
// keeps itself (the machine private key on every start, the Device Token and an enrollment token
// when it has them), reads `status` whenever it likes (and takes a newly issued Device Token from
// it), and stops it. The network work runs on a worker thread of its own
// ("wexo-embedded-gateway", embedded_gateway_worker.hpp); no method waits for the network.
//
//   WEXO_TRY(auto gateway, EmbeddedGateway::create(runtime, config));
//   WEXO_CHECK(gateway->start(private_key, stored_token, std::nullopt));
//   WEXO_TRY(WexoEmbeddedGatewayStatus now, gateway->status());
//   WEXO_CHECK(gateway->stop());
//
// Locks: `start` and `stop` take the lifecycle lock (`stop` only to take the worker out; it joins
// the thread after releasing it); `status` takes only the four cell locks, one at a time.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "common/poisonable.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "mobile-ffi/boundary/embedded_gateway_cells.hpp"
#include "mobile-ffi/boundary/embedded_gateway_records.hpp"
#include "mobile-ffi/boundary/embedded_gateway_worker.hpp"
#include "mobile-ffi/boundary/embedded_runtime.hpp"

namespace wexo::mobile_ffi {

inline constexpr std::string_view kGatewayMetadataNotObject = "gateway metadata must be a JSON object";
inline constexpr std::string_view kPinnedCertificateEmpty = "the pinned server certificate is empty";
inline constexpr std::string_view kRuntimeDatabasePathRequired = "runtime database path is required";
inline constexpr std::string_view kGatewayLifecycleUnavailable = "embedded gateway lifecycle is unavailable";
inline constexpr std::string_view kGatewayWorkerStoppedUnexpectedly = "embedded gateway worker stopped unexpectedly";
inline constexpr std::string_view kGatewayRequiresRelease =
    "embedded gateway requires applied Project Settings or an active release";

class EmbeddedGateway {
 public:
  // Checks, in this order: the metadata text is one JSON value (Runtime, the reader's text under
  // "gateway metadata") and an object; the Server address gives an Agent Gateway connect URL (its
  // text); a pinned certificate is not empty; the database path is not empty (only its length is
  // looked at). All but the first are InvalidConfig. Nothing is opened or connected.
  static Outcome<std::shared_ptr<EmbeddedGateway>> create(std::shared_ptr<EmbeddedRuntime> runtime,
                                                          WexoEmbeddedGatewayConfig config);

  EmbeddedGateway(std::shared_ptr<EmbeddedRuntime> runtime, EmbeddedGatewayConfig config)
      : runtime_(std::move(runtime)), config_(std::move(config)), cells_(std::make_shared<EmbeddedGatewayCells>()) {}
  EmbeddedGateway(const EmbeddedGateway&) = delete;
  EmbeddedGateway& operator=(const EmbeddedGateway&) = delete;
  // Without `stop`, the worker is no longer joined: dropping its stop signal ends its loop.
  ~EmbeddedGateway() = default;

  // Publishes the runtime's live registrations as its active release (also while a worker runs),
  // rebuilds the machine identity from the key, then runs the start procedure. `capture_monitor_io`
  // lets the root invocation content reach the session.
  Outcome<void> start(std::string_view machine_private_key, std::optional<std::string> device_token,
                      std::optional<std::string> enrollment_token, bool capture_monitor_io = false);
  Outcome<WexoEmbeddedGatewayStatus> status() const { return cells_->read(); }
  // Ends a running worker (waiting for its thread) and leaves the state Stopped.
  Outcome<void> stop();

  // The start procedure after the release sync: checks the identity and the Device Token, picks the
  // manifest to serve, and launches a worker unless one runs (then it does nothing).
  Result<void, std::string> start_embedded_gateway(gateway::MachineIdentity identity,
                                                   std::optional<std::string> device_token,
                                                   std::optional<std::string> enrollment_token, bool capture);
  Result<void, std::string> stop_embedded_gateway();

  const EmbeddedGatewayCellsRef& cells() const { return cells_; }

 private:
  std::shared_ptr<EmbeddedRuntime> runtime_;
  EmbeddedGatewayConfig config_;
  EmbeddedGatewayCellsRef cells_;
  Poisonable<std::optional<EmbeddedGatewayWorker>, std::mutex> lifecycle_;
};

}  // namespace wexo::mobile_ffi
