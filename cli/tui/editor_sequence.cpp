// The E key on the trace inspector: the trace is exported to a file and the external editor opened
// on it. While the editor has the terminal nothing is drawn and no key is read, but monitor events
// go on being applied, one at a time with the instant of their arrival.
#include <exception>

#include <boost/asio/co_spawn.hpp>

#include "cli/tui/editor.hpp"
#include "cli/tui/run_loop_state.hpp"
#include "cli/tui/trace_export.hpp"
#include "common/async/blocking.hpp"

namespace wexo::tui::detail {
namespace {

using EditorOutcome = Result<void, std::string>;

// Completion handler for the detached editor task. The task reports the editor's failures through
// its reply, so an exception that reaches this point has no one to go to.
void ignore_failure(std::exception_ptr) noexcept {}

// Runs the blocking editor on the pool for blocking work and sends its outcome.
asio::awaitable<void> editor_task(std::function<EditorOutcome(const std::string&, const std::string&)> run_editor,
                                  std::string command, std::string path, async::OneShot<EditorOutcome>::Sender reply) {
  EditorOutcome outcome;
  try {
    // The lambda borrows command and path from this coroutine's frame. They are by-value
    // parameters so that they live there for as long as the call is awaited, whatever the spawning
    // code does with its own copies. An empty run_editor selects the real editor.
    auto running = async::run_blocking(
        [&] { return run_editor ? run_editor(command, path) : run_external_editor(command, path); });
    outcome = co_await std::move(running);
  } catch (const std::exception& error) {
    outcome = unexpected("external editor task failed: " + std::string(error.what()));
  } catch (...) {
    outcome = unexpected(std::string("external editor task failed: unknown error"));
  }
  reply.send(std::move(outcome));
}

// Fills the slot with what the receiver yields: a value, or an empty optional when no outcome was
// sent. A cancelled wait is swallowed and leaves the slot empty, which lets await_editor start a
// new wait on the same receiver in its next round.
template <class T>
asio::awaitable<void> receive_outcome(typename async::OneShot<T>::Receiver& reply, Arrival<T>& slot) {
  try {
    auto receiving = reply.receive();
    std::optional<T> value = co_await std::move(receiving);
    slot.emplace(std::move(value));
  } catch (const boost::system::system_error& error) {
    if (error.code() != asio::error::operation_aborted) throw;
  }
}

// Waits for the editor's outcome, applying monitor events meanwhile.
asio::awaitable<EditorOutcome> await_editor(RunLoop& loop, async::OneShot<EditorOutcome>::Receiver& done) {
  Arrival<EditorOutcome> finished;
  for (;;) {
    // The event is handled before the check for the editor's end, so one that arrives in the same
    // round as the outcome, or was already waiting on entry, is still applied.
    if (loop.arrived_event) {
      std::optional<MonitorEvent> event = std::move(*loop.arrived_event);
      loop.arrived_event.reset();
      if (!event) {
        // An empty event means the stream has ended. It is then left out of the waits, since a
        // closed stream would be ready at once in every round.
        loop.monitor_closed = true;
      } else {
        loop.model.apply_event(std::move(*event), loop.clock.steady_now());
      }
    }
    if (finished) break;
    std::vector<asio::awaitable<void>> waits;
    waits.push_back(receive_outcome<EditorOutcome>(done, finished));
    if (!loop.monitor_closed) waits.push_back(receive_event(loop.events, loop.arrived_event));
    auto waiting = wait_for_first(std::move(waits));
    co_await std::move(waiting);
  }
  // The outer optional says that the wait is over, the inner one whether an outcome was sent at
  // all. Only then is there a Result to look into.
  if (!*finished) co_return unexpected(std::string("external editor task failed: it ended without an outcome"));
  co_return std::move(**finished);
}

}  // namespace

// Everything that can fail without the terminal, such as finding the trace and writing the file,
// happens before suspend, so those failures just set the status line. After a successful suspend
// the path always leads through resume.
asio::awaitable<void> run_editor_sequence(RunLoop& loop) {
  TuiModel& model = loop.model;
  const auto* inspector = std::get_if<screen::TraceInspector>(&model.screen);
  if (inspector == nullptr) {
    model.status_line = "Select a Trace before opening the external editor";
    co_return;
  }
  const InvocationMonitor* invocation = model.find_invocation(inspector->agent_key, inspector->invocation_id);
  if (invocation == nullptr) {
    model.status_line = "The selected Trace is no longer available";
    co_return;
  }
  const TraceEditorFunctions& editor = loop.services.editor;
  const SteadyInstant now = loop.clock.steady_now();
  // The export is a snapshot taken before the editor starts. Events applied during the wait can
  // change the screen and drop invocations, so inspector and invocation must not be used after the
  // co_await below.
  const Json document =
      editor.build_trace_export ? editor.build_trace_export(*invocation, now) : build_trace_export(*invocation, now);
  auto written = editor.write_trace_export_file ? editor.write_trace_export_file(document, inspector->invocation_id)
                                                : write_trace_export_file(inspector->invocation_id, document);
  if (!written) {
    model.status_line = std::move(written).error();
    co_return;
  }
  const std::string path = std::move(written).value();
  std::string command = editor.resolve_editor_command ? editor.resolve_editor_command() : resolve_editor_command();

  // The terminal has to be given up before the editor is spawned, or both would use it at once.
  if (auto suspended = loop.terminal.suspend(); !suspended) {
    model.status_line = std::move(suspended).error();
    co_return;
  }
  auto [reply, done] = async::OneShot<EditorOutcome>::make();
  // The path is copied, not moved, because the closing status line names it.
  asio::co_spawn(loop.executor, editor_task(editor.run_external_editor, std::move(command), path, std::move(reply)),
                 ignore_failure);
  auto waiting = await_editor(loop, done);
  EditorOutcome outcome = co_await std::move(waiting);

  // The export file stays in place whatever happened.
  if (auto resumed = loop.terminal.resume(); !resumed) {
    // A failed resume takes the status line even when the editor failed too.
    model.status_line = std::move(resumed).error();
  } else if (!outcome) {
    model.status_line = std::move(outcome).error();
  } else {
    model.status_line = "Exported redacted Trace to " + path;
  }
}

}  // namespace wexo::tui::detail
