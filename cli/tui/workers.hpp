#pragma once
// The terminal UI's long-running work, each kind in a task of its own that sends exactly one
// message back: opening the Dashboard when it is ready, asking the Server for a device pairing
// code, and a real model comparison. The loop starts at most one of each kind at a time and waits
// for its message; a worker that ends without sending (it failed, or its body is missing) is seen
// as the receiver's none. A message sent after the loop has gone is dropped.
//
//   TuiWorkers workers{.open_console_when_ready = ..., .request_device_pairing = ..., .run_comparison = ...};
//   auto reply = start_open_dashboard_worker(executor, workers, link);
//   std::optional<DashboardOutcome> outcome = co_await reply.receive();   // none: it stopped

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "cli/agent_gateway/device_pairing_offer.hpp"
#include "cli/agent_gateway/shared_state.hpp"
#include "cli/benchmark/comparison_record.hpp"
#include "cli/monitor/capture_corpus.hpp"
#include "common/async/awaitable.hpp"
#include "common/async/oneshot.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace wexo::tui {

// The in-process Agent Gateway's session state as the terminal UI receives it.
using GatewaySessionHandle = cli::GatewaySharedState;

// A one-time device enrollment the Server offered.
using DevicePairingOffer = cli::DevicePairingOffer;

using DashboardOutcome = Result<void, std::string>;
using DevicePairingMessage = Result<DevicePairingOffer, std::string>;
using DevicePairingSender = async::OneShot<DevicePairingMessage>::Sender;
using ComparisonOutcome = Result<benchmark::ComparisonRecord, std::string>;
// The inventory generation the comparison started under, and its outcome.
using OptimizationMessage = std::pair<std::uint64_t, ComparisonOutcome>;

// The bodies of the three workers, handed over by the launcher (tests pass fakes). An empty
// Dashboard or comparison body stands for open_console_when_ready with the system browser, or
// benchmark::run_comparison on the handle's corpus and control client; a pairing worker without a
// body stops at once.
struct TuiWorkers {
  // Waits until a local Server answers, then opens the link in the browser.
  std::function<asio::awaitable<DashboardOutcome>(std::string link)> open_console_when_ready;
  // Asks for a device enrollment through the gateway and sends one offer or error text.
  std::function<asio::awaitable<void>(GatewaySessionHandle session, DevicePairingSender reply)> request_device_pairing;
  // Replays the captured requests over the local models and route combinations.
  std::function<asio::awaitable<ComparisonOutcome>(cli::OptimizationHandle optimization)> run_comparison;
};

using DashboardReceiver = async::OneShot<DashboardOutcome>::Receiver;
using DevicePairingReceiver = async::OneShot<DevicePairingMessage>::Receiver;
using OptimizationReceiver = async::OneShot<OptimizationMessage>::Receiver;

// Each spawns its worker on `executor` and returns the side its one message arrives on.
DashboardReceiver start_open_dashboard_worker(const asio::any_io_executor& executor, const TuiWorkers& workers,
                                              std::string link);
DevicePairingReceiver start_device_pairing_worker(const asio::any_io_executor& executor, const TuiWorkers& workers,
                                                  GatewaySessionHandle session);
OptimizationReceiver start_optimization_worker(const asio::any_io_executor& executor, const TuiWorkers& workers,
                                               cli::OptimizationHandle optimization, std::uint64_t generation);

}  // namespace wexo::tui
