/*
 * Runs the real UI loop on an io thread while the test's thread queues keys and monitor events,
 * advances the manual clock and waits for the resulting frames. Terminal calls go into a shared
 * script, and hooks in the run options copy keys and models into the harness, each side behind its
 * own mutex. Services, scripted keys and clock drift are set before start(), because the loop's
 * thread reads them without a lock. After that a test alternates between waking the loop and
 * waiting until it sleeps again, since a clock advance made too early can miss a timer that is not
 * yet set.
 */
#pragma once
// A terminal UI loop driven by a test: a scripted terminal (input events in, frames out), a manual
// clock, a scripted key map and a copy of the model after every frame.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "cli/tui/run_loop.hpp"
#include "cli/tui/toolkit/headless_backend.hpp"
#include "common/async/clock.hpp"
#include "common/async/io_runtime.hpp"
#include "common/async/race.hpp"

namespace wexo::tui::testing {

using namespace std::chrono_literals;

// What the scripted terminal and the test share.
struct ScreenScript {
  // Guards every other member: the loop's thread uses them through the terminal while the test
  // reads and changes them.
  std::mutex mutex;
  std::deque<toolkit::InputEvent> input;
  toolkit::HeadlessBackend backend{toolkit::Size{120, 30}};
  // One screen per flush.
  std::vector<toolkit::Buffer> frames;
  // Steps in call order, failed ones included. Input polls, size queries and flushes are not
  // logged.
  std::vector<std::string> log;
  std::string failing;  // the step that fails with "boom"
};

class ScriptedTerminal final : public toolkit::TerminalDevice {
 public:
  explicit ScriptedTerminal(std::shared_ptr<ScreenScript> script) : script_(std::move(script)) {}

  toolkit::Status enable_raw_mode() override { return step("raw on"); }
  toolkit::Status disable_raw_mode() override { return step("raw off"); }
  toolkit::Status open() override { return step("open"); }
  toolkit::Status enter_screen() override { return step("enter screen"); }
  toolkit::Status leave_screen() override { return step("leave screen"); }
  // Does not block: an empty queue gives nullopt, and keys come out in the order they were
  // pressed.
  std::optional<toolkit::InputEvent> poll_input() override {
    std::lock_guard lock(script_->mutex);
    if (script_->input.empty()) return std::nullopt;
    toolkit::InputEvent event = script_->input.front();
    script_->input.pop_front();
    return event;
  }
  // Logged directly and not through step(), so close cannot be scripted to fail.
  void close() noexcept override {
    std::lock_guard lock(script_->mutex);
    script_->log.push_back("close");
  }
  Result<toolkit::Size, std::string> size() override {
    std::lock_guard lock(script_->mutex);
    return script_->backend.size();
  }
  toolkit::Status draw(const std::vector<toolkit::CellUpdate>& updates) override {
    // step() takes and releases the mutex by itself. It has to run before the lock below, because
    // a std::mutex must not be locked twice by one thread. A scripted failure returns here and
    // leaves the backend's screen unchanged.
    if (auto failed = step("draw"); !failed) return failed;
    std::lock_guard lock(script_->mutex);
    return script_->backend.draw(updates);
  }
  toolkit::Status flush() override {
    std::lock_guard lock(script_->mutex);
    script_->frames.push_back(script_->backend.screen());
    return {};
  }
  toolkit::Status clear() override {
    if (auto failed = step("clear"); !failed) return failed;
    std::lock_guard lock(script_->mutex);
    return script_->backend.clear();
  }
  toolkit::Status show_cursor() override { return step("show cursor"); }
  toolkit::Status hide_cursor() override { return step("hide cursor"); }

 private:
  // Logs first and then fails if this is the chosen step, so the log also shows attempts that
  // failed. Names are compared exactly, so fail_terminal_step needs the same text, such as "raw
  // on".
  toolkit::Status step(const char* name) {
    std::lock_guard lock(script_->mutex);
    script_->log.push_back(name);
    if (script_->failing == name) return unexpected(std::string("boom"));
    return {};
  }
  // Shared with the harness, so the log and frames can still be read after the loop has destroyed
  // its terminal.
  std::shared_ptr<ScreenScript> script_;
};

// A manual clock that counts its readings; with `drift` every reading is 1 ns later than the last.
class CountingClock final : public async::Clock {
 public:
  wall_time wall_now() const override { return manual.wall_now(); }
  steady_time steady_now() const override {
    // The count is added as an offset to the manual time: with drift, the third reading is 3 ns
    // ahead of the manual clock. Tests also watch the count itself to learn that the loop has
    // handled something.
    const std::uint64_t n = ++reads;
    return manual.steady_now() + (drift ? std::chrono::nanoseconds(n) : std::chrono::nanoseconds(0));
  }
  // Sleeps follow the manual time without the offset. A deadline computed from a drifted reading
  // therefore lies a few nanoseconds beyond a round advance.
  asio::awaitable<void> sleep_until(steady_time deadline) override { return manual.sleep_until(deadline); }
  asio::awaitable<bool> try_sleep_until(steady_time deadline) override { return manual.try_sleep_until(deadline); }

  mutable async::ManualClock manual;
  mutable std::atomic<std::uint64_t> reads{0};
  // Not atomic, so set it before the loop starts reading the clock.
  bool drift = false;
};

// Polls in real time, since the manual clock moves only when the test moves it. The condition is
// checked before the deadline, so one that already holds succeeds whatever the limit.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

inline toolkit::InputEvent key(char32_t ch) {
  toolkit::InputEvent event;
  event.key.ch = ch;
  return event;
}

inline std::string frame_text(const toolkit::Buffer& frame) {
  std::string text;
  for (std::uint16_t y = 0; y < frame.area().height; ++y) text += frame.row_text(y) + "\n";
  return text;
}

// Writes through a reference, so `out` has to outlive this coroutine; until_abandoned keeps it in
// its own frame.
inline asio::awaitable<void> keep_outcome(asio::awaitable<Result<void, std::string>> ui,
                                          std::optional<Result<void, std::string>>& out) {
  auto outcome = co_await std::move(ui);
  out = std::move(outcome);
}
inline asio::awaitable<void> wait_for_abandon(async::OneShot<bool>::Receiver& abandon) {
  auto receiving = abandon.receive();
  (void)co_await std::move(receiving);
}
// The UI's outcome, or "abandoned" when the caller stops awaiting it first.
inline asio::awaitable<Result<void, std::string>> until_abandoned(asio::awaitable<Result<void, std::string>> ui,
                                                                  async::OneShot<bool>::Receiver abandon) {
  // Stays empty unless the UI finishes, and that is how the end of this function tells a real
  // outcome from being abandoned.
  std::optional<Result<void, std::string>> out;
  auto running = keep_outcome(std::move(ui), out);
  auto abandoning = wait_for_abandon(abandon);
  auto racing = async::race(std::move(running), std::move(abandoning));
  (void)co_await std::move(racing);
  co_return out ? *out : Result<void, std::string>(unexpected(std::string("abandoned")));
}

// One run of tui::run on an io thread of its own.
class LoopHarness {
 public:
  struct KeySeen {
    char32_t ch;
    // Also the index of the first frame drawn after the key.
    std::size_t frames_before;  // frames drawn when the key was handled
    SteadyInstant now;
  };

  // The queue is made here and not in start(), so events can be pushed before the loop runs.
  LoopHarness() {
    auto [sender, receiver] = cli::MonitorEventQueue::create();
    sender_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
    keys[U'q'] = [](TuiModel&) { return TuiAction::Quit; };
  }
  // Ends a loop that still runs, then stops and joins the io thread before any member is
  // destroyed, because the loop's hooks hold `this` and use those members.
  ~LoopHarness() {
    if (started_ && !finished()) quit();
    io_.stop();
    io_.join();
  }

  // Can be called once per harness: it hands the queue's only receiver to the loop.
  void start(DashboardUrl dashboard_url = std::optional<std::string>(),
             std::optional<cli::OptimizationHandle> optimization = std::nullopt,
             std::optional<GatewaySessionHandle> gateway_session = std::nullopt) {
    TuiRunOptions options;
    options.clock = &clock;
    options.enter_terminal = [script = script] {
      return TerminalSession::enter(std::make_unique<ScriptedTerminal>(script));
    };
    options.handle_key = [this](TuiModel& model, const toolkit::KeyEvent& event, SteadyInstant now) {
      {
        std::lock_guard lock(mutex_);
        // The lock covers just this record, so a scripted key handler may itself call harness
        // methods that lock.
        seen_.push_back(KeySeen{event.ch, models_.size(), now});
      }
      // A scripted key wins over the real key map even when `real_keys` is set.
      const auto found = keys.find(event.ch);
      if (found != keys.end()) return found->second(model);
      return real_keys ? model.handle_key(event, now) : TuiAction::None;
    };
    options.after_draw = [this](const TuiModel& model) {
      std::lock_guard lock(mutex_);
      // A full copy, so a test can examine a past frame's model while the loop goes on changing
      // its own. frames() counts these copies and not the terminal's flushes.
      models_.push_back(model);
    };
    io_.start();
    started_ = true;
    auto [abandon, abandoned] = async::OneShot<bool>::make();
    abandon_.emplace(std::move(abandon));
    asio::co_spawn(io_.executor(),
                   until_abandoned(run(std::move(dashboard_url), std::move(*receiver_), std::move(optimization),
                                       std::move(gateway_session), services, std::move(options)),
                                   std::move(abandoned)),
                   [this](std::exception_ptr failure, Result<void, std::string> outcome) {
                     std::lock_guard lock(mutex_);
                     outcome_ =
                         failure ? Result<void, std::string>(unexpected(std::string("exception"))) : std::move(outcome);
                   });
    receiver_.reset();
  }

  // Waits for `n` frames, then for the loop to wait on its timers again.
  void settle_at(std::size_t n) {
    // Both conditions matter: a frame is counted before the loop goes back to sleep, and advancing
    // the clock in that gap would leave the next timer set from the later time.
    ASSERT_TRUE(eventually([&] { return frames() >= n && clock.manual.sleepers() >= 1; }))
        << "frames " << frames() << " of " << n;
  }
  // After something woke the loop: at least one more frame, then waiting again.
  void settle_after(std::size_t before) { settle_at(before + 1); }
  // The first two turns (the input tick, then the 1 s tick) are done.
  void started() { settle_at(2); }

  // Only queues the keys; they are read when the next input tick comes.
  void press(std::u32string keys_pressed) {
    std::lock_guard lock(script->mutex);
    for (char32_t ch : keys_pressed) script->input.push_back(key(ch));
  }
  // The 100 ms tick: input is read and a frame drawn.
  void tick() {
    // Read before the advance. Taken afterwards, it might already include the new frame, and the
    // wait would be for one that does not come.
    const std::size_t before = frames();
    clock.manual.advance(100ms);
    settle_after(before);
  }
  void press_and_tick(std::u32string keys_pressed) {
    press(std::move(keys_pressed));
    tick();
  }
  void push(cli::MonitorEvent event) { ASSERT_TRUE(sender_->push(std::move(event)).has_value()); }
  // Drops the only sender; push(), sender() and a second close have nothing to work on afterwards,
  // so push() and sender() must not follow.
  void close_queue() { sender_.reset(); }
  cli::MonitorEventQueue::Sender& sender() { return *sender_; }

  void quit() {
    // Relies on `q` ending the loop at once. A test that erases or rebinds it has to finish the
    // run itself, or the destructor's call to quit() waits in vain.
    press(U"q");
    clock.manual.advance(101ms);  // past the next tick even when the clock drifts
    ASSERT_TRUE(eventually([&] { return finished(); }));
  }
  // Stops awaiting the UI, as a caller that gives up on it does.
  void abandon() { abandon_->send(true); }
  bool finished() {
    std::lock_guard lock(mutex_);
    return outcome_.has_value();
  }
  // Waits for the end of the run; on a timeout the test fails and the caller gets the error "not
  // finished".
  Result<void, std::string> outcome() {
    EXPECT_TRUE(eventually([&] { return finished(); }));
    std::lock_guard lock(mutex_);
    return outcome_ ? *outcome_ : Result<void, std::string>(unexpected(std::string("not finished")));
  }

  std::size_t frames() {
    std::lock_guard lock(mutex_);
    return models_.size();
  }
  // Indexes start at 0, and a frame not yet drawn throws std::out_of_range.
  TuiModel model(std::size_t i) {
    std::lock_guard lock(mutex_);
    return models_.at(i);
  }
  // Needs at least one frame, so wait with started() or a settle call first; the same goes for
  // status().
  TuiModel last() {
    std::lock_guard lock(mutex_);
    return models_.back();
  }
  std::optional<std::string> status() { return last().status_line; }
  std::vector<KeySeen> keys_seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string last_frame_text() {
    std::lock_guard lock(script->mutex);
    return script->frames.empty() ? std::string() : frame_text(script->frames.back());
  }
  std::vector<std::string> terminal_log() {
    std::lock_guard lock(script->mutex);
    return script->log;
  }
  // Holds one step at a time, and that step keeps failing until another name, or an empty one,
  // replaces it.
  void fail_terminal_step(std::string name) {
    std::lock_guard lock(script->mutex);
    script->failing = std::move(name);
  }

  CountingClock clock;
  std::shared_ptr<ScreenScript> script = std::make_shared<ScreenScript>();
  TuiServices services;
  // Scripted keys; any other key goes to the real key map when `real_keys` is set, else does nothing.
  std::map<char32_t, std::function<TuiAction(TuiModel&)>> keys;
  bool real_keys = false;

 private:
  std::optional<cli::MonitorEventQueue::Sender> sender_;
  std::optional<cli::MonitorEventQueue::Receiver> receiver_;
  std::optional<async::OneShot<bool>::Sender> abandon_;
  // Guards `models_`, `seen_` and `outcome_`, which the loop's thread writes and the test reads.
  std::mutex mutex_;
  std::vector<TuiModel> models_;
  std::vector<KeySeen> seen_;
  std::optional<Result<void, std::string>> outcome_;
  bool started_ = false;
  // A single thread, so the hooks never run at the same time as each other. Declared last, it is
  // also the first member to be destroyed.
  async::IoRuntime io_{1};
};

}  // namespace wexo::tui::testing
