/*
 * Drives the terminal screen from one coroutine: each turn takes one ready source, applies it to
 * the model, performs the action a key asked for and draws a frame. next_source checks the sources
 * in a fixed order and, when none is ready, waits on all of them at once. Whatever a wait receives
 * goes into an arrival slot on the RunLoop, so a message already taken from its queue survives the
 * end of the race. The handler then empties the slot and, for a one-shot reply, drops the receiver
 * so that the source goes quiet. Dashboard, pairing and comparison work runs in workers that
 * answer through such replies.
 */
#include "cli/tui/run_loop.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "cli/tui/dashboard_links.hpp"
#include "cli/tui/run_loop_state.hpp"
#include "cli/tui/view/render.hpp"
#include "common/async/race.hpp"
#include "common/platform/terminal.hpp"

namespace wexo::tui {
namespace detail {
namespace {

// Caps one batch so that a busy queue can't hold back keys and frames.
constexpr std::size_t kEventsPerTurn = 128;
// Keys are polled and not awaited, so this period bounds how long an idle loop leaves a key
// unread.
constexpr auto kInputPeriod = std::chrono::milliseconds(100);
constexpr auto kSecondPeriod = std::chrono::seconds(1);

bool aborted(const boost::system::system_error& error) { return error.code() == asio::error::operation_aborted; }

// The slot has two levels: an empty slot means nothing has arrived yet, while a filled slot
// holding no value means the sender stopped without answering.
template <class T>
asio::awaitable<void> receive_reply(typename async::OneShot<T>::Receiver& reply, Arrival<T>& slot) {
  try {
    auto receiving = reply.receive();
    std::optional<T> value = co_await std::move(receiving);
    slot.emplace(std::move(value));
  } catch (const boost::system::system_error& error) {
    // Being cancelled is the normal end of a wait that lost the race. The slot stays empty and a
    // later turn waits again; other errors go on to the caller.
    if (!aborted(error)) throw;
  }
}

asio::awaitable<void> sleep_until(async::Clock& clock, SteadyInstant deadline) {
  // The result is ignored because next_source compares both ticks with the clock again after each
  // wait.
  auto sleeping = clock.try_sleep_until(deadline);
  (void)co_await std::move(sleeping);
}

// A reply that is already there, without waiting.
template <class T>
bool take_ready(std::optional<typename async::OneShot<T>::Receiver>& reply, Arrival<T>& slot) {
  // The race may already have consumed the reply into the slot, so the slot is checked before the
  // receiver, which has nothing more to give.
  if (slot) return true;
  if (!reply) return false;
  if (auto value = reply->try_receive()) {
    slot.emplace(std::move(value));
    return true;
  }
  return false;
}

// Listed in the order next_source checks them.
enum class Source { Input, Monitor, Second, Optimization, Dashboard, Pairing, DashboardUrl };

// The first ready source in the fixed order; waits on all of them when none is.
asio::awaitable<Source> next_source(RunLoop& loop) {
  // The wait below doesn't say which source won. The loop checks again from the top, so when two
  // arrive together the earlier in order is returned and the other stays in its slot for a later
  // turn.
  for (;;) {
    const SteadyInstant now = loop.clock.steady_now();
    // Input comes first, so a steady stream of monitor events can't keep a quit key from being
    // read.
    if (loop.input_tick.due(now)) {
      loop.input_tick.fire(now);
      co_return Source::Input;
    }
    if (!loop.monitor_closed) {
      // An event received during the race is handed over before the queue is polled again;
      // otherwise the newer event would overwrite it in the slot.
      if (loop.arrived_event) co_return Source::Monitor;
      auto polled = loop.events.try_recv();
      // Closing counts as an arrival with no event in it. apply_monitor_events then sets
      // monitor_closed; without that, a closed queue would be ready on every turn and the sources
      // below would not get theirs.
      if (polled.event || polled.closed) {
        loop.arrived_event.emplace(std::move(polled.event));
        co_return Source::Monitor;
      }
    }
    if (loop.second_tick.due(now)) {
      loop.second_tick.fire(now);
      co_return Source::Second;
    }
    const bool optimizing = loop.model.optimization_running && loop.optimization_reply;
    if (optimizing && take_ready<OptimizationMessage>(loop.optimization_reply, loop.arrived_optimization)) {
      co_return Source::Optimization;
    }
    if (take_ready<DashboardOutcome>(loop.dashboard_reply, loop.arrived_dashboard)) co_return Source::Dashboard;
    if (take_ready<DevicePairingMessage>(loop.pairing_reply, loop.arrived_pairing)) co_return Source::Pairing;
    if (take_ready<std::optional<std::string>>(loop.dashboard_url_reply, loop.arrived_dashboard_url)) {
      co_return Source::DashboardUrl;
    }

    std::vector<asio::awaitable<void>> waits;
    // One timer serves both ticks by sleeping to the nearer one. It is always in the list, so the
    // wait ends by the next tick even when nothing else arrives.
    waits.push_back(sleep_until(loop.clock, std::min(loop.input_tick.next(), loop.second_tick.next())));
    if (!loop.monitor_closed) waits.push_back(receive_event(loop.events, loop.arrived_event));
    if (optimizing) {
      waits.push_back(receive_reply<OptimizationMessage>(*loop.optimization_reply, loop.arrived_optimization));
    }
    if (loop.dashboard_reply)
      waits.push_back(receive_reply<DashboardOutcome>(*loop.dashboard_reply, loop.arrived_dashboard));
    if (loop.pairing_reply)
      waits.push_back(receive_reply<DevicePairingMessage>(*loop.pairing_reply, loop.arrived_pairing));
    if (loop.dashboard_url_reply) {
      waits.push_back(receive_reply<std::optional<std::string>>(*loop.dashboard_url_reply, loop.arrived_dashboard_url));
    }
    auto waiting = wait_for_first(std::move(waits));
    co_await std::move(waiting);
  }
}

void read_terminal_input(RunLoop& loop) {
  while (auto input = loop.terminal.poll_input()) {
    switch (input->kind) {
      case toolkit::InputEvent::Kind::Key: {
        const SteadyInstant now = loop.clock.steady_now();
        // pending_action holds a single action, so reading on after a key that asked for one could
        // overwrite it before it is performed.
        loop.pending_action = loop.options.handle_key ? loop.options.handle_key(loop.model, input->key, now)
                                                      : loop.model.handle_key(input->key, now);
        if (loop.pending_action != TuiAction::None) return;  // the rest wait for the next tick
        break;
      }
      case toolkit::InputEvent::Kind::ScrollUp:
        if (std::holds_alternative<screen::TraceInspector>(loop.model.screen)) {
          // The offset is unsigned, so from 2 a scroll of three lines stops at 0 instead of
          // wrapping to a huge value.
          loop.model.detail_scroll = loop.model.detail_scroll > 3 ? loop.model.detail_scroll - 3 : 0;
        }
        break;
      case toolkit::InputEvent::Kind::ScrollDown:
        if (std::holds_alternative<screen::TraceInspector>(loop.model.screen)) {
          // The sum is made as an int and clamped before the cast: 65534 plus 3 becomes 65535, not
          // 1.
          loop.model.detail_scroll = static_cast<std::uint16_t>(std::min(loop.model.detail_scroll + 3, 65535));
        }
        break;
      case toolkit::InputEvent::Kind::Resize: break;  // the next frame is drawn at the new size
    }
  }
}

// Needs a filled arrived_event, which next_source ensures before it returns Source::Monitor.
void apply_monitor_events(RunLoop& loop) {
  std::optional<MonitorEvent> first = std::move(*loop.arrived_event);
  loop.arrived_event.reset();
  if (!first) {
    loop.monitor_closed = true;  // the screen keeps the last model
    return;
  }
  const SteadyInstant now = loop.clock.steady_now();
  loop.model.apply_event(std::move(*first), now);
  // Counting starts at 1 because the first event is already applied, so a batch holds at most 128.
  // A queue found closed here merely ends the batch; next_source notices the closing on a later
  // turn.
  for (std::size_t applied = 1; applied < kEventsPerTurn; ++applied) {
    auto next = loop.events.try_recv();
    if (!next.event) break;
    loop.model.apply_event(std::move(*next.event), now);
  }
}

void clear_process_figures(TuiModel& model) {
  model.process_cpu_percent.reset();
  model.process_rss_bytes.reset();
  model.process_rss_limit_bytes.reset();
}

// A sign-in link on screen goes once a browser has spent it.
void drop_spent_sign_in_link(RunLoop& loop) {
  // Only one-time links are dropped, and only when the service can tell whether they were used.
  // Without that callback the link stays on screen.
  const auto& notice = loop.model.console_link;
  const auto& unused = loop.services.links.sign_in_unused;
  if (notice && notice->signs_in && unused && !unused(notice->link)) loop.model.console_link.reset();
}

// The one-time sign-in link of the first frame.
void show_sign_in_link(RunLoop& loop) {
  if (!loop.dashboard_url || !loop.services.links.sign_in) return;
  loop.model.console_link = ConsoleLinkNotice{loop.services.links.sign_in(*loop.dashboard_url), true};
}

// The opener's error names the link it could not open; the screen shows that link on its own
// lines, so the status line says where to find it instead of repeating (and cutting) it.
std::string browser_failure_status(std::string error, const std::string& link) {
  // An empty link would be found at every position and keep the loop going, hence the emptiness
  // check. For a link L, the error "cannot open L" becomes "cannot open the link above".
  for (std::size_t at = error.find(link); !link.empty() && at != std::string::npos; at = error.find(link, at)) {
    error.replace(at, link.size(), "the link above");
  }
  return error + "; open the link above in a browser on this machine";
}

// The slot, the receiver and the running flag are cleared before the outcome is looked at, so
// Optimize can be started again after any result. The message carries an inventory generation: a
// comparison begun at 4 that ends when the model is at 5 is discarded, because its rows describe
// another inventory.
void handle_optimization_reply(RunLoop& loop) {
  std::optional<OptimizationMessage> message = std::move(*loop.arrived_optimization);
  loop.arrived_optimization.reset();
  loop.optimization_reply.reset();
  TuiModel& model = loop.model;
  model.optimization_running = false;
  if (!message) {
    model.status_line = "Optimization worker stopped unexpectedly";
  } else if (message->first != model.inventory_generation) {
    model.status_line = "Provider inventory changed during comparison; run Optimize again";
  } else if (!message->second) {
    model.status_line = std::move(message->second).error();
  } else {
    model.apply_comparison_report(std::move(message->second).value());
  }
}

void handle_dashboard_reply(RunLoop& loop) {
  std::optional<DashboardOutcome> outcome = std::move(*loop.arrived_dashboard);
  loop.arrived_dashboard.reset();
  loop.dashboard_reply.reset();
  if (!outcome) {
    loop.model.status_line = "Dashboard opener stopped unexpectedly";
  } else if (!*outcome) {
    // No browser came up (no display, no opener, the opener failed): the person opens it instead.
    loop.model.status_line = browser_failure_status(std::move(*outcome).error(), loop.dashboard_link);
    // Moves the stored link, so it must follow the status text above, which still reads it. The
    // link counts as one-time whenever a sign_in service exists, since open_dashboard passed it
    // through that service; drop_spent_sign_in_link can then remove it.
    loop.model.console_link =
        ConsoleLinkNotice{std::move(loop.dashboard_link), static_cast<bool>(loop.services.links.sign_in)};
  } else {
    loop.model.status_line = "Dashboard opened";
  }
}

// The Dashboard address arrived (none when its sender stopped without one).
void handle_dashboard_url(RunLoop& loop) {
  // Three levels: the slot, whether the sender answered at all, and whether the answer holds an
  // address. A sender that stopped leaves dashboard_url as it was; an answer without an address
  // clears it.
  std::optional<std::optional<std::string>> answer = std::move(*loop.arrived_dashboard_url);
  loop.arrived_dashboard_url.reset();
  loop.dashboard_url_reply.reset();
  // Cleared in both cases, or draw_frame would go on showing the waiting text for an answer that
  // is no longer coming.
  loop.dashboard_waiting.reset();
  if (answer) loop.dashboard_url = std::move(*answer);
}

void handle_pairing_reply(RunLoop& loop) {
  std::optional<DevicePairingMessage> message = std::move(*loop.arrived_pairing);
  loop.arrived_pairing.reset();
  loop.pairing_reply.reset();
  TuiModel& model = loop.model;
  if (!message) {
    model.status_line = "Device pairing worker stopped unexpectedly";
    return;
  }
  if (!*message) {
    model.status_line = std::move(*message).error();
    return;
  }
  DevicePairingOffer& offer = message->value();
  if (!offer.device_endpoint) {
    model.status_line = "The configured Server has no public device endpoint";
  } else if (!offer.terminal_qr) {
    model.status_line = "The configured Server did not provide a terminal pairing QR";
  } else {
    // The endpoint and QR code are moved out only after both were found present. Clearing the
    // status line removes the "Preparing" text, which the panel now replaces.
    model.pairing_panel = PairingPanel{std::move(*offer.device_endpoint), std::move(offer.terminal_qr),
                                       std::move(offer.expires_at), offer.enrollment_id};
    model.status_line.reset();
  }
}

void open_dashboard(RunLoop& loop) {
  TuiModel& model = loop.model;
  // A held receiver doubles as the busy flag. Starting a second worker would replace both the
  // receiver and the link kept for the first one's failure message.
  if (loop.dashboard_reply) {
    model.status_line = "Opening Dashboard when ready…";
    return;
  }
  if (!loop.dashboard_url) {
    model.status_line = "No Dashboard URL is configured for this Runtime";
    return;
  }
  const GatewaySessionHandle* session = loop.gateway_session_handle();
  const auto& select = loop.services.links.dashboard_link_for_selection;
  // A supplied selection service takes precedence. The built-in function gets the session's view,
  // or null while there is no gateway session.
  auto chosen = select ? select(*loop.dashboard_url, model, session)
                       : dashboard_link_for_selection(*loop.dashboard_url, model,
                                                      session != nullptr ? session->session_view.get() : nullptr);
  if (!chosen) {
    model.status_line = std::move(chosen).error();
    return;
  }
  std::string link = std::move(chosen).value();
  if (loop.services.links.sign_in) link = loop.services.links.sign_in(link);
  // Kept for handle_dashboard_reply, which shows the link if no browser opens; the worker takes
  // the other copy by move on the next line.
  loop.dashboard_link = link;
  loop.dashboard_reply = start_open_dashboard_worker(loop.executor, loop.services.workers, std::move(link));
  model.status_line = "Opening Dashboard when ready…";
}

void pair_device(RunLoop& loop) {
  TuiModel& model = loop.model;
  // As with the Dashboard, an outstanding reply means a worker is busy, so pressing the key again
  // doesn't request a second code.
  if (loop.pairing_reply) {
    model.status_line = "Preparing a one-time device pairing code…";
    return;
  }
  if (!loop.gateway_session) {
    model.status_line = "Device pairing is available after the Agent Gateway selects an App";
    return;
  }
  loop.pairing_reply = start_device_pairing_worker(loop.executor, loop.services.workers, *loop.gateway_session);
  model.status_line = "Preparing a one-time device pairing code…";
}

void optimize(RunLoop& loop) {
  TuiModel& model = loop.model;
  // The screen switches even when no comparison can start, so earlier results can still be viewed.
  model.screen = screen::Optimize{};
  const std::uint64_t rows = model.measured_combinations.size();
  // Keeps the selection on an existing row: with 3 rows, 7 becomes 2. Zero rows are handled apart
  // because 0 minus 1 would wrap to the largest value.
  model.optimize_selection = std::min<std::uint64_t>(model.optimize_selection, rows == 0 ? 0 : rows - 1);
  if (model.optimization_running) {
    model.status_line = "A real model comparison is already running";
  } else if (!loop.optimization) {
    model.status_line = "Optimization is available when the Agent Gateway is running";
  } else {
    model.optimization_running = true;
    model.status_line = "Sequentially replaying configured local models: one first run and three repeats…";
    // The generation at the start goes along, so the reply can be checked against the inventory at
    // the end.
    loop.optimization_reply =
        start_optimization_worker(loop.executor, loop.services.workers, *loop.optimization, model.inventory_generation);
  }
}

asio::awaitable<void> perform_action(RunLoop& loop, TuiAction action) {
  switch (action) {
    // Quit needs nothing here because run returns before it calls this function.
    case TuiAction::None:
    case TuiAction::Quit: break;
    case TuiAction::OpenDashboard: open_dashboard(loop); break;
    case TuiAction::PairDevice: pair_device(loop); break;
    case TuiAction::OpenEditor: {
      // Awaited in place, unlike the worker actions: no source is read and no frame drawn by this
      // loop until the editor sequence ends.
      auto editing = run_editor_sequence(loop);
      co_await std::move(editing);
      break;
    }
    case TuiAction::Optimize: optimize(loop); break;
    case TuiAction::ActivatePlan: loop.model.activate_selected_plan(loop.optimization_handle()); break;
    case TuiAction::UndoPlan: loop.model.restore_previous_plan(loop.optimization_handle()); break;
  }
}

Result<void, std::string> draw_frame(RunLoop& loop) {
  // Route state and the label are brought up to date before drawing, because render reads them
  // from the model.
  loop.model.refresh_route_plan(loop.optimization_handle());
  loop.model.dashboard_label =
      dashboard_label(loop.dashboard_url, loop.model, loop.gateway_session_handle(), loop.services.links);
  // The waiting text stands in only while there is no real label.
  if (!loop.model.dashboard_label) loop.model.dashboard_label = loop.dashboard_waiting;
  const SteadyInstant now = loop.clock.steady_now();
  auto drawn = loop.terminal.terminal().draw(
      [&](toolkit::Frame& frame) { view::render(frame, loop.model, now, loop.no_color); });
  if (!drawn) return unexpected("could not draw Wexo TUI: " + drawn.error());
  if (loop.options.after_draw) loop.options.after_draw(loop.model);
  return {};
}

// Nests races of two: waits a, b and c become a against the race of b and c, so the first to
// finish ends the whole set. A single wait is awaited directly, which ends the recursion.
asio::awaitable<void> race_waits(std::vector<asio::awaitable<void>> waits) {
  if (waits.empty()) co_return;
  if (waits.size() == 1) {
    co_await std::move(waits.front());
    co_return;
  }
  asio::awaitable<void> first = std::move(waits.front());
  waits.erase(waits.begin());
  auto rest = race_waits(std::move(waits));
  auto racing = async::race(std::move(first), std::move(rest));
  (void)co_await std::move(racing);
}

}  // namespace

asio::awaitable<void> wait_for_first(std::vector<asio::awaitable<void>> waits) {
  auto racing = race_waits(std::move(waits));
  co_await std::move(racing);
  // The receive coroutines swallow an abort, so cancelling the whole loop would look like an
  // ordinary wake-up. Checking the state and throwing here stops next_source from waiting again
  // after its caller was cancelled.
  const auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) async::detail::throw_aborted();
}

// Works like receive_reply for the monitor queue; a filled slot without an event tells
// apply_monitor_events that the queue has closed.
asio::awaitable<void> receive_event(cli::MonitorEventQueue::Receiver& events, Arrival<MonitorEvent>& slot) {
  try {
    auto receiving = events.recv();
    std::optional<MonitorEvent> event = co_await std::move(receiving);
    slot.emplace(std::move(event));
  } catch (const boost::system::system_error& error) {
    if (!aborted(error)) throw;
  }
}

}  // namespace detail

asio::awaitable<Result<void, std::string>> run(DashboardUrl dashboard_url, cli::MonitorEventQueue::Receiver events,
                                               std::optional<cli::OptimizationHandle> optimization,
                                               std::optional<GatewaySessionHandle> gateway_session,
                                               TuiServices services, TuiRunOptions options) {
  // The terminal is entered before anything else is set up, so a failure returns with no loop
  // state or workers to undo.
  auto entered = options.enter_terminal ? options.enter_terminal() : TerminalSession::enter();
  if (!entered) co_return unexpected(std::move(entered).error());

  // Read from options before they are moved into the loop below.
  async::Clock& clock = options.clock != nullptr ? *options.clock : async::SystemClock::instance();
  const SteadyInstant start = clock.steady_now();
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::optional<std::string> known_url;
  std::optional<DashboardUrlReceiver> url_reply;
  std::optional<std::string> waiting;
  // The address is either still on its way, with a text to show meanwhile, or already settled,
  // possibly as none.
  if (auto* pending = std::get_if<PendingDashboardUrl>(&dashboard_url)) {
    url_reply.emplace(std::move(pending->answer));
    waiting = std::move(pending->waiting_for);
  } else {
    known_url = std::get<std::optional<std::string>>(std::move(dashboard_url));
  }
  detail::RunLoop loop{.dashboard_url = std::move(known_url),
                       .events = std::move(events),
                       .optimization = std::move(optimization),
                       .gateway_session = std::move(gateway_session),
                       .services = std::move(services),
                       .options = std::move(options),
                       .clock = clock,
                       .executor = executor,
                       .terminal = std::move(entered).value(),
                       .model = TuiModel(),
                       .no_color = false,
                       .input_tick = detail::Ticker(start, detail::kInputPeriod),
                       .second_tick = detail::Ticker(start, detail::kSecondPeriod)};
  loop.dashboard_url_reply = std::move(url_reply);
  loop.dashboard_waiting = std::move(waiting);
  loop.model.refresh_route_plan(loop.optimization_handle());
  detail::clear_process_figures(loop.model);
  detail::show_sign_in_link(loop);
  // Only the presence of the variable counts, not its value.
  loop.no_color = raw_env("NO_COLOR").has_value();

  for (;;) {
    auto choosing = detail::next_source(loop);
    switch (co_await std::move(choosing)) {
      case detail::Source::Input: detail::read_terminal_input(loop); break;
      case detail::Source::Monitor: detail::apply_monitor_events(loop); break;
      case detail::Source::Second:
        detail::clear_process_figures(loop.model);
        detail::drop_spent_sign_in_link(loop);
        break;
      case detail::Source::Optimization: detail::handle_optimization_reply(loop); break;
      case detail::Source::Dashboard: detail::handle_dashboard_reply(loop); break;
      case detail::Source::Pairing: detail::handle_pairing_reply(loop); break;
      case detail::Source::DashboardUrl: detail::handle_dashboard_url(loop); break;
    }
    const TuiAction action = loop.pending_action;
    // Quit returns before the action step, so no further frame is drawn.
    if (action == TuiAction::Quit) co_return Result<void, std::string>();
    auto performing = detail::perform_action(loop, action);
    co_await std::move(performing);
    if (auto drawn = detail::draw_frame(loop); !drawn) co_return unexpected(std::move(drawn).error());
    // Without this reset, the next turn would repeat the action even if only a monitor event woke
    // it, for example opening the editor again.
    loop.pending_action = TuiAction::None;
  }
}

}  // namespace wexo::tui
