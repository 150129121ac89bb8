#pragma once
// Inside the terminal UI loop: what it owns while it runs, the waits on its sources, and the
// editor sequence. Only run_loop.cpp and editor_sequence.cpp use this.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "cli/tui/run_loop.hpp"
#include "common/async/clock.hpp"

namespace wexo::tui::detail {

// A periodic timer that fires at once and then every period; ticks missed during a stall are
// skipped, so the next one comes one period after the last due time that passed.
class Ticker {
 public:
  Ticker(SteadyInstant start, async::Clock::duration period) : next_(start), period_(period) {}
  bool due(SteadyInstant now) const { return now >= next_; }
  void fire(SteadyInstant now) {
    next_ += period_;
    if (next_ <= now) next_ += ((now - next_) / period_ + 1) * period_;
  }
  SteadyInstant next() const { return next_; }

 private:
  SteadyInstant next_;
  async::Clock::duration period_;
};

// What a wait took from a source and the loop has not handled yet: the outer optional is whether
// anything arrived, the inner none means the source closed without a value.
template <class T>
using Arrival = std::optional<std::optional<T>>;

struct RunLoop {
  std::optional<std::string> dashboard_url;
  cli::MonitorEventQueue::Receiver events;
  std::optional<cli::OptimizationHandle> optimization;
  std::optional<GatewaySessionHandle> gateway_session;
  TuiServices services;
  TuiRunOptions options;
  async::Clock& clock;
  asio::any_io_executor executor;
  TerminalSession terminal;
  TuiModel model;
  bool no_color = false;
  Ticker input_tick;
  Ticker second_tick;
  bool monitor_closed = false;
  // A worker of the kind runs exactly while its reply is held.
  std::optional<DashboardReceiver> dashboard_reply;
  std::string dashboard_link;  // what the running Dashboard opener opens
  std::optional<DevicePairingReceiver> pairing_reply;
  std::optional<OptimizationReceiver> optimization_reply;
  std::optional<DashboardUrlReceiver> dashboard_url_reply;  // while the Dashboard address is asked for
  std::optional<std::string> dashboard_waiting;             // the header's text meanwhile
  Arrival<MonitorEvent> arrived_event;
  Arrival<OptimizationMessage> arrived_optimization;
  Arrival<DashboardOutcome> arrived_dashboard;
  Arrival<DevicePairingMessage> arrived_pairing;
  Arrival<std::optional<std::string>> arrived_dashboard_url;
  TuiAction pending_action = TuiAction::None;

  const cli::OptimizationHandle* optimization_handle() const { return optimization ? &*optimization : nullptr; }
  const GatewaySessionHandle* gateway_session_handle() const { return gateway_session ? &*gateway_session : nullptr; }
};

// Waits until one of `waits` has finished; the others are cancelled and waited for. The waits end
// quietly when cancelled, so a cancellation of the loop itself is rethrown here once they are over.
asio::awaitable<void> wait_for_first(std::vector<asio::awaitable<void>> waits);
// The next monitor event into `slot` (none: the queue is closed); a cancelled wait takes nothing.
asio::awaitable<void> receive_event(cli::MonitorEventQueue::Receiver& events, Arrival<MonitorEvent>& slot);

// The E key: export the inspected trace, hand the terminal to the editor while monitor events go
// on being applied, take the terminal back, and report the outcome on the status line.
asio::awaitable<void> run_editor_sequence(RunLoop& loop);

}  // namespace wexo::tui::detail
