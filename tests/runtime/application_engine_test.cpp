// The runtime's invocations of the embedding host: handles, the worker thread, the table of tracked
// invocations and their event logs.
#include "runtime/application.hpp"

#include "tests/runtime/runtime_fakes.hpp"
#include "tests/support/run_async.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wexo::runtime {
namespace application_engine_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Script =
    std::function<asio::awaitable<ProviderOutcome>(ProviderRequest, InvocationCancellation, InvocationObserver)>;

// Provider "p" of "chat" that runs a script per call.
class EngineProvider final : public CapabilityProvider {
 public:
  // The script is moved in and then called once for each invocation, so a script that needs state
  // between calls keeps it in its captures.
  explicit EngineProvider(Script script) : script_(std::move(script)) {}
  bool supports_capability(std::string_view capability) const override { return capability == "chat"; }
  asio::awaitable<ProviderOutcome> invoke_with_observer(ProviderRequest request, InvocationCancellation cancellation,
                                                        InvocationObserver observer) override {
    // The arguments are moved into the script's own by-value parameters. A script that is a
    // coroutine keeps those in its frame, so they stay valid while it is suspended.
    asio::awaitable<ProviderOutcome> scripted =
        script_(std::move(request), std::move(cancellation), std::move(observer));
    ProviderOutcome outcome = co_await std::move(scripted);
    co_return outcome;
  }

 private:
  // Keeps the closure alive as long as the provider. A lambda that is a coroutine reads its
  // captures through the closure object and not from its frame, so a closure destroyed during a
  // call would leave the captures dangling.
  Script script_;
};

// Moves the data out of the request, so a script calls this as its last step. Sending the input
// back lets tests compare a result with the "hi" that start() sends by default.
ProviderOutcome echo(ProviderRequest& request) {
  return ProviderResponse{std::move(request.data), Json::object(), std::nullopt};
}

Script echo_script() {
  return [](ProviderRequest request, InvocationCancellation, InvocationObserver) -> asio::awaitable<ProviderOutcome> {
    co_return echo(request);
  };
}

// Waits for the invocation's cancellation; the record stays Running until then.
Script wait_for_cancel_script() {
  return
      [](ProviderRequest, InvocationCancellation cancellation, InvocationObserver) -> asio::awaitable<ProviderOutcome> {
        asio::awaitable<void> cancelled = cancellation.cancelled();
        co_await std::move(cancelled);
        // The provider reports the cancellation as an error outcome. The tests see it as a trace
        // with status "cancelled", not "error".
        co_return unexpected(RuntimeError::Cancelled());
      };
}

// Holds the worker's thread in the first call until released; later calls answer at once.
struct ThreadBlocker {
  // Counted down by the first call just before it blocks. A test that waits on it knows that the
  // job has left the queue and holds the thread.
  std::latch entered{1};
  std::latch released{1};
  std::atomic<int> calls{0};
  // Makes release() repeatable. Counting a latch down below zero is undefined behaviour, and
  // release() runs twice when a test has called it before TearDown does. The exchange lets only
  // the first caller reach the latch.
  std::atomic<bool> opened{false};

  void release() {
    if (!opened.exchange(true)) released.count_down();
  }
  // The closure holds a plain pointer to this blocker, so the blocker has to outlive every call of
  // the script.
  Script script() {
    return [this](ProviderRequest request, InvocationCancellation,
                  InvocationObserver) -> asio::awaitable<ProviderOutcome> {
      // The increment yields the old value, so the first call sees 0 and blocks, while the second
      // sees 1 and goes straight to the echo.
      if (calls++ == 0) {
        entered.count_down();
        released.wait();  // the worker's only thread waits here
      }
      co_return echo(request);
    };
  }
};

// Checks `done` before the clock, so it is called at least once whatever the limit. The state it
// watches is changed by the worker's thread, which is why callers poll here instead of reading it
// once.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One project "p" with provider "p", agent "a" and endpoint "e", joined by the capability "chat".
// Each test starts with the echo script and calls make_runtime again when it needs another one.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override { make_runtime(echo_script()); }
  // The release has to come first: the reset waits for the thread, and a thread still held by the
  // latch would never end.
  void TearDown() override {
    blocker.release();  // a failed test may have left the worker's thread held
    worker.reset();     // joins the thread before the fixture goes
  }

  // Replaces both the worker and the runtime but hands the same persistence to the new runtime, so
  // traces from before the call stay in the outbox and count in later size checks.
  void make_runtime(Script script) {
    worker = InvocationWorker::create();
    runtime = RuntimeApplication::create("p", persistence).value();
    ASSERT_TRUE(runtime->register_provider("p", std::make_shared<EngineProvider>(std::move(script))).has_value());
    ASSERT_TRUE(runtime->register_agent({"a", "Agent", "p", {"chat"}, Json()}).has_value());
    ASSERT_TRUE(runtime->register_endpoint({"e", "a", "chat", 900000}).has_value());
  }

  Result<std::string, RuntimeError> start(std::string endpoint = "e", std::string session = "s1",
                                          InvocationData data = InvocationData::Json{Json("hi")}) {
    return runtime->start_invocation(*worker,
                                     InvocationInput{std::move(endpoint), std::move(session), std::move(data), Json()});
  }
  // For handles that must exist. Tests of a missing handle call runtime->poll_invocation
  // themselves and read the error.
  InvocationPoll poll(const std::string& handle) { return runtime->poll_invocation(handle).value(); }
  // Waits for any terminal state, not only success, so callers check which one it was. The EXPECT
  // does not stop the test: after a timeout the poll returned is of an unfinished invocation.
  InvocationPoll finished(const std::string& handle) {
    EXPECT_TRUE(eventually([&] { return is_terminal(poll(handle).state); })) << handle;
    return poll(handle);
  }
  // Takes the events out of the log, so a second drain gives only what was added since the first.
  std::vector<InvocationEvent> drain(const std::string& handle) {
    return runtime->drain_invocation_events(handle).value();
  }
  // Counts queued and running invocations together. A cancel lowers it at once, even while the job
  // is still in the queue.
  std::uint64_t active() {
    return runtime->state().invocations.write([](InvocationTable& table) { return table.active; }).value();
  }
  std::vector<RuntimeTraceRecord> outbox() { return persistence->pending_traces(1000).value(); }

  ThreadBlocker blocker;  // outlives the worker
  // Shared by the fixture and the runtimes it builds, so a test can still read the outbox after a
  // runtime was replaced.
  std::shared_ptr<wexo::testing::FlakyPersistence> persistence = std::make_shared<wexo::testing::FlakyPersistence>();
  std::optional<RuntimeApplication> runtime;
  std::shared_ptr<InvocationWorker> worker;
};

std::vector<InvocationEventKind> kinds(const std::vector<InvocationEvent>& events) {
  std::vector<InvocationEventKind> out;
  for (const InvocationEvent& event : events) out.push_back(event.kind);
  return out;
}

using K = InvocationEventKind;

// ---- Handles -------------------------------------------------------------------------------------

TEST_F(Engine, HandlesCountFromOneAndShareTheRuntimesInvocationNumbers) {
  EXPECT_EQ(start().value(), "invocation-1");
  asio::io_context io;
  // The direct call runs on the test's own io_context and not on the worker, yet it takes number 2
  // from the same counter, so the next start gets 3.
  auto direct = testing::run_on(io, runtime->invoke(InvocationInput{"e", "s2", InvocationData::Json{Json(1)}, Json()},
                                                    InvocationCancellation(), noop_invocation_observer()));
  ASSERT_TRUE(direct.has_value()) << direct.error();
  EXPECT_EQ(direct->invocation_id, "invocation-2");
  EXPECT_EQ(start().value(), "invocation-3");
}

TEST_F(Engine, BadIdentifiersAreRefusedBeforeAHandleIsTaken) {
  struct Case {
    std::string endpoint;
    std::string session;
    std::string message;
  };
  // The identifiers are one byte over the limit of 128, empty, or contain a space. Either field
  // can cause the refusal, and the message names the one at fault.
  const Case cases[] = {
      {std::string(129, 'e'), "s1", "invalid runtime definition: endpoint must be a portable identifier"},
      {"", "s1", "invalid runtime definition: endpoint must be a portable identifier"},
      {"e", "", "invalid runtime definition: session must be a portable identifier"},
      {"e", "a b", "invalid runtime definition: session must be a portable identifier"},
  };
  for (const Case& c : cases) {
    auto refused = start(c.endpoint, c.session);
    ASSERT_FALSE(refused.has_value()) << c.message;
    EXPECT_EQ(refused.error().message(), c.message);
  }
  // A well-formed name passes start() even when no such endpoint is registered. That failure shows
  // up later in the record, not as a refused start.
  EXPECT_EQ(start(std::string(128, 'e')).value(), "invocation-1") << "128 bytes pass; nothing was used up";
  EXPECT_EQ(finished("invocation-1").error, "endpoint " + std::string(128, 'e') + " is not registered");
}

// ---- Limits --------------------------------------------------------------------------------------

TEST_F(Engine, SixtyFourUnfinishedInvocationsMakeTheRuntimeBusy) {
  // Invocations that end only on cancel keep all 64 places taken for as long as the test needs
  // them.
  make_runtime(wait_for_cancel_script());
  std::vector<std::string> handles;
  for (int i = 0; i < 64; ++i) {
    auto started = start();
    ASSERT_TRUE(started.has_value()) << i << ": " << started.error();
    handles.push_back(*started);
  }
  auto refused = start();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "runtime is busy: too many invocations are already running");
  EXPECT_EQ(refused.error().public_message(), "runtime is busy");
  // The refused start took number 65 but left no record under it.
  EXPECT_EQ(runtime->poll_invocation("invocation-65").error().message(), "invocation invocation-65 was not found");

  // Once the worker has taken the queued jobs, a finished invocation frees a place.
  ASSERT_TRUE(eventually([&] { return poll(handles.back()).state == InvocationState::running; }));
  // With the last handle running, the queue no longer holds these jobs, so the next start depends
  // on the active count alone. Cancelling jobs that were still queued would lower that count but
  // leave the queue full.
  ASSERT_TRUE(runtime->cancel_invocation(handles[0]).has_value());
  EXPECT_EQ(start().value(), "invocation-66") << "the refused start used up its number";
  // This cancels handles[0] a second time, which succeeds because cancelling a finished invocation
  // is not an error.
  for (const std::string& handle : handles) ASSERT_TRUE(runtime->cancel_invocation(handle).has_value());
  ASSERT_TRUE(runtime->cancel_invocation("invocation-66").has_value());
  EXPECT_EQ(active(), 0u);
}

TEST_F(Engine, AFullQueueRefusesTheStartAndKeepsNoRecord) {
  make_runtime(blocker.script());
  const std::string running = start().value();
  // Without this wait the first job might still be in the queue, and the counts below would be off
  // by one.
  blocker.entered.wait();  // the worker's thread receives no more jobs
  std::vector<std::string> queued;
  // The running invocation counts towards the limit of 64 active ones, so only 63 more can start
  // before that limit would refuse them.
  for (int i = 0; i < 63; ++i) queued.push_back(start().value());
  // Cancelled while queued: no longer active, but their jobs still fill the queue.
  for (const std::string& handle : queued) ASSERT_TRUE(runtime->cancel_invocation(handle).has_value());
  EXPECT_EQ(active(), 1u);
  const std::string last = start().value();  // the 64th queued job
  // Only 2 invocations are active here, far below 64, so the refusal comes from the queue: 63
  // cancelled jobs and `last` fill its 64 places. The start is the 66th: 1 running, 63 cancelled,
  // `last`, then this one.
  auto refused = start();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "runtime is busy: invocation queue is full");
  EXPECT_EQ(runtime->poll_invocation("invocation-66").error().message(), "invocation invocation-66 was not found");
  // The two are `running` and `last`. The refused start gave back whatever it had counted.
  EXPECT_EQ(active(), 2u);

  blocker.release();
  EXPECT_EQ(finished(running).state, InvocationState::completed);
  EXPECT_EQ(finished(last).state, InvocationState::completed);
  EXPECT_TRUE(eventually([&] { return outbox().size() == 65; })) << "every queued job still ran";
  EXPECT_EQ(active(), 0u);
}

// ---- Ends ----------------------------------------------------------------------------------------

TEST_F(Engine, ACancelBeforeTheJobRunsGivesOnlyTheCancelledEvent) {
  make_runtime(blocker.script());
  const std::string running = start().value();
  // The thread is held from here on, so the next job is sure to be still queued when it is
  // cancelled.
  blocker.entered.wait();
  const std::string queued = start().value();
  ASSERT_TRUE(runtime->cancel_invocation(queued).has_value());
  const InvocationPoll cancelled = poll(queued);
  EXPECT_EQ(cancelled.state, InvocationState::cancelled);
  EXPECT_FALSE(cancelled.result.has_value());
  EXPECT_FALSE(cancelled.error.has_value());
  // The sequence is 1 because no started event came before it.
  EXPECT_EQ(drain(queued), (std::vector<InvocationEvent>{{std::nullopt, std::nullopt, K::cancelled, 1}}));

  // The worker now reaches the cancelled job. It still writes a trace for it, which the wait below
  // looks for.
  blocker.release();
  ASSERT_TRUE(eventually([&] {
    for (const RuntimeTraceRecord& record : outbox()) {
      if (record.invocation_id == queued) return true;
    }
    return false;
  }));
  for (const RuntimeTraceRecord& record : outbox()) {
    if (record.invocation_id == queued) {
      EXPECT_EQ(record.status, "cancelled");
      EXPECT_EQ(record.project_id, "p");
      EXPECT_EQ(record.endpoint, "e");
      // A search backwards from position 0 can match only at position 0, so this checks the
      // prefix.
      EXPECT_EQ(record.id.rfind("trace-", 0), 0u);
      EXPECT_EQ(record.id.substr(record.id.size() - queued.size()), queued);
    }
  }
  EXPECT_TRUE(drain(queued).empty()) << "the job added nothing to a cancelled record";
  EXPECT_EQ(poll(queued).state, InvocationState::cancelled);
}

TEST_F(Engine, ACancelWhileRunningStopsTheProvider) {
  make_runtime(wait_for_cancel_script());
  const std::string handle = start().value();
  // Waits for the running state so that the cancel meets a provider already at work and the log
  // holds a started event before the cancelled one.
  ASSERT_TRUE(eventually([&] { return poll(handle).state == InvocationState::running; }));
  ASSERT_TRUE(runtime->cancel_invocation(handle).has_value());
  EXPECT_EQ(poll(handle).state, InvocationState::cancelled);
  // The poll shows the cancel at once, but the trace is written by the worker after the script has
  // ended, so it needs its own wait.
  ASSERT_TRUE(eventually([&] { return outbox().size() == 1; }));
  EXPECT_EQ(outbox()[0].status, "cancelled");
  EXPECT_EQ(kinds(drain(handle)), (std::vector<K>{K::started, K::cancelled}));
}

TEST_F(Engine, ACancelAfterCompletionChangesNothing) {
  const std::string handle = start().value();
  ASSERT_EQ(finished(handle).state, InvocationState::completed);
  ASSERT_TRUE(runtime->cancel_invocation(handle).has_value());
  const InvocationPoll after = poll(handle);
  EXPECT_EQ(after.state, InvocationState::completed);
  ASSERT_TRUE(after.result.has_value());
  EXPECT_EQ(after.result->data, InvocationData(InvocationData::Json{Json("hi")}));
  EXPECT_EQ(after.result->invocation_id, handle);
  EXPECT_EQ(kinds(drain(handle)), (std::vector<K>{K::started, K::completed}));
  // Finished and unknown handles differ: cancelling the first succeeds without effect, the second
  // is an error.
  EXPECT_EQ(runtime->cancel_invocation("invocation-9").error().message(), "invocation invocation-9 was not found");
}

TEST_F(Engine, FailuresEndTheRecordWithThePublicText) {
  // The start after this still succeeds, and the missing endpoint ends the record as failed.
  ASSERT_TRUE(runtime->unregister_endpoint("e").value());
  const InvocationPoll unregistered = finished(start().value());
  EXPECT_EQ(unregistered.state, InvocationState::failed);
  EXPECT_EQ(unregistered.error, "endpoint e is not registered");
  EXPECT_FALSE(unregistered.result.has_value());

  make_runtime([](ProviderRequest, InvocationCancellation, InvocationObserver) -> asio::awaitable<ProviderOutcome> {
    // The provider's detail must not reach the host. Both the poll and the failed event below
    // carry only the general text.
    co_return unexpected(RuntimeError::ProviderFailed("p", "HTTP 503 with a secret body"));
  });
  const std::string handle = start().value();
  const InvocationPoll failed = finished(handle);
  EXPECT_EQ(failed.state, InvocationState::failed);
  EXPECT_EQ(failed.error, "provider p request failed");
  const std::vector<InvocationEvent> events = drain(handle);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (InvocationEvent{std::nullopt, std::string("provider p request failed"), K::failed, 2}));
  // One trace is from the runtime that make_runtime replaced and one from the new runtime, oldest
  // first.
  ASSERT_TRUE(eventually([&] { return outbox().size() == 2; }));
  EXPECT_EQ(outbox()[0].status, "error");
  EXPECT_EQ(outbox()[1].status, "error");
  EXPECT_EQ(outbox()[1].invocation_id, handle);
}

TEST_F(Engine, AJobThatThrowsEndsFailedAndFreesItsSlot) {
  // The script writes the name on the worker's thread and the test reads it on its own, so both
  // sides take the lock.
  std::mutex mutex;
  std::string thread_name;
  make_runtime(
      [&](ProviderRequest request, InvocationCancellation, InvocationObserver) -> asio::awaitable<ProviderOutcome> {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
          std::lock_guard lock(mutex);
          thread_name = name;
        }
        co_return echo(request);
      });
  // The provider itself answers normally. The exception comes from storing the trace, and it still
  // has to end the record and lower the active count.
  persistence->throw_on_trace = true;
  const std::string handle = start().value();
  const InvocationPoll failed = finished(handle);
  EXPECT_EQ(failed.state, InvocationState::failed);
  EXPECT_EQ(failed.error, "runtime internal error");
  EXPECT_EQ(active(), 0u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(thread_name, "wexo-runtime-p");
  }
  persistence->throw_on_trace = false;
  EXPECT_EQ(finished(start().value()).state, InvocationState::completed) << "the worker goes on";
}

TEST(InvocationWorkerName, IsCutToFifteenBytes) {
  EXPECT_EQ(invocation_worker_thread_name("p"), "wexo-runtime-p");
  // Linux allows 15 bytes and a terminator for a thread name. "wexo-runtime-" takes 13, which
  // leaves 2 for the project: "project-1" is cut to "pr".
  EXPECT_EQ(invocation_worker_thread_name("project-1"), "wexo-runtime-pr");
}

// ---- Events --------------------------------------------------------------------------------------

TEST_F(Engine, OutputDeltasBecomeMergedEvents) {
  struct Case {
    const char* what;
    std::vector<InvocationData> deltas;
    std::vector<std::size_t> delta_events;  // sizes of the OutputDelta events
  };
  // Neighbouring strings merge, 3 + 2 bytes into one event of 5. A string and bytes stay apart,
  // and so do two objects, each counted as 1 below. 40000 + 30000 is 70000, past 65536, so those
  // strings stay two events.
  const std::vector<Case> cases = {
      {"Hel + lo", {InvocationData::Json{Json("Hel")}, InvocationData::Json{Json("lo")}}, {5}},
      {"string then bytes", {InvocationData::Json{Json("a")}, InvocationData::Binary{Bytes{1, 2}}}, {1, 2}},
      {"objects never merge",
       {InvocationData::Json{Json::object({{"a", 1}})}, InvocationData::Json{Json::object({{"b", 2}})}},
       {1, 1}},
      {"past 65536 bytes",
       {InvocationData::Json{Json(std::string(40000, 'x'))}, InvocationData::Json{Json(std::string(30000, 'y'))}},
       {40000, 30000}},
  };
  // Set by the test before each start and read by the script on the worker's thread, so one
  // runtime serves all the cases.
  std::atomic<std::size_t> current{0};
  make_runtime([&](ProviderRequest request, InvocationCancellation,
                   InvocationObserver observer) -> asio::awaitable<ProviderOutcome> {
    for (const InvocationData& delta : cases[current].deltas) observer(InvocationObserverEvent::OutputDelta{delta});
    co_return echo(request);
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    current = i;
    const std::string handle = start().value();
    ASSERT_EQ(finished(handle).state, InvocationState::completed) << cases[i].what;
    const std::vector<InvocationEvent> events = drain(handle);
    ASSERT_GE(events.size(), 2u) << cases[i].what;
    EXPECT_EQ(events.front().kind, K::started) << cases[i].what;
    EXPECT_EQ(events.back().kind, K::completed) << cases[i].what;
    EXPECT_EQ(events.back().data, InvocationData(InvocationData::Json{Json("hi")})) << cases[i].what;
    std::vector<std::size_t> sizes;
    // Skips the first and last events, which are the started and completed ones checked above.
    for (std::size_t e = 1; e + 1 < events.size(); ++e) {
      EXPECT_EQ(events[e].kind, K::output_delta) << cases[i].what;
      // Numbers start at 1 and index 0 is the started event, so index e carries e + 1. Merged
      // deltas leave no gap.
      EXPECT_EQ(events[e].sequence, e + 1) << cases[i].what;
      const InvocationData& data = *events[e].data;
      if (const auto* bytes = data.get_if<InvocationData::Binary>()) {
        sizes.push_back(bytes->bytes.size());
      } else {
        const Json& value = data.get_if<InvocationData::Json>()->value;
        sizes.push_back(value.is_string() ? value.get_ref<const std::string&>().size() : 1);
      }
    }
    EXPECT_EQ(sizes, cases[i].delta_events) << cases[i].what;
  }
}

TEST_F(Engine, AnUndrainedLogKeepsTheNewest256AndTheNumberingGoesOn) {
  // Holds the provider between its 299th and 300th delta, so the first drain sees a log that has
  // stopped growing.
  std::latch more{1};
  make_runtime([&](ProviderRequest request, InvocationCancellation,
                   InvocationObserver observer) -> asio::awaitable<ProviderOutcome> {
    // Arrays are sent because strings would merge into fewer events. Here each delta keeps a
    // number of its own.
    for (int i = 0; i < 299; ++i)
      observer(InvocationObserverEvent::OutputDelta{InvocationData::Json{Json::array({i})}});
    more.wait();
    observer(InvocationObserverEvent::OutputDelta{InvocationData::Json{Json::array({299})}});
    co_return echo(request);
  });
  const std::string handle = start().value();
  // Reads the next number straight from the table, since a drain would empty the log under test.
  auto logged = [&] {
    return runtime->state()
        .invocations.write([&](InvocationTable& table) { return table.find(handle)->events->next_sequence().value(); })
        .value();
  };
  ASSERT_TRUE(eventually([&] { return logged() == 301; }));  // Started and 299 deltas
  const std::vector<InvocationEvent> first = drain(handle);
  ASSERT_EQ(first.size(), 256u);
  // 300 events were numbered and 256 are kept, so the oldest left is 300 - 256 + 1 = 45.
  EXPECT_EQ(first.front().sequence, 45u);
  EXPECT_EQ(first.back().sequence, 300u);
  more.count_down();
  ASSERT_EQ(finished(handle).state, InvocationState::completed);
  const std::vector<InvocationEvent> rest = drain(handle);
  ASSERT_EQ(rest.size(), 2u);
  // The numbering goes on after the drain: the last delta is 301 and the completed event 302.
  EXPECT_EQ(rest[0].sequence, 301u);
  EXPECT_EQ(rest[1], (InvocationEvent{InvocationData::Json{Json("hi")}, std::nullopt, K::completed, 302}));
}

// ---- Take and the finished ring ------------------------------------------------------------------

TEST_F(Engine, TakeKeepsARunningRecordAndRemovesAFinishedOne) {
  make_runtime(wait_for_cancel_script());
  const std::string running = start().value();
  ASSERT_TRUE(eventually([&] { return poll(running).state == InvocationState::running; }));
  // Taking an unfinished invocation works like a poll, and the record stays for a later take.
  EXPECT_EQ(runtime->take_invocation(running).value().state, InvocationState::running);
  EXPECT_EQ(poll(running).state, InvocationState::running);
  ASSERT_TRUE(runtime->cancel_invocation(running).has_value());

  make_runtime(echo_script());
  const std::string done = start().value();
  ASSERT_EQ(finished(done).state, InvocationState::completed);
  const InvocationPoll taken = runtime->take_invocation(done).value();
  EXPECT_EQ(taken.handle, done);
  ASSERT_TRUE(taken.result.has_value());
  EXPECT_EQ(taken.result->snapshot.revision, 1u);
  auto again = runtime->take_invocation(done);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "invocation " + done + " was not found");
  // Taking the record also clears its entry in the finished ring, so it no longer uses one of the
  // ring's places.
  EXPECT_TRUE(runtime->state().invocations.write([](InvocationTable& t) { return t.finished.empty(); }).value());
}

TEST_F(Engine, The257thFinishedInvocationPushesTheOldestOut) {
  // Each invocation finishes before the next one starts, so they enter the ring in number order
  // and invocation-1 is the oldest. With 256 places, numbers 2 to 257 remain.
  for (int i = 1; i <= 257; ++i) ASSERT_TRUE(is_terminal(finished(start().value()).state)) << i;
  EXPECT_EQ(runtime->poll_invocation("invocation-1").error().message(), "invocation invocation-1 was not found");
  EXPECT_EQ(poll("invocation-2").state, InvocationState::completed);
  EXPECT_EQ(poll("invocation-257").state, InvocationState::completed);
  EXPECT_EQ(runtime->state().invocations.write([](InvocationTable& t) { return t.invocations.size(); }).value(), 256u);
}

// ---- The worker's end ----------------------------------------------------------------------------

TEST_F(Engine, DroppingTheWorkerStopsItsInvocationsAndJoinsItsThread) {
  make_runtime(wait_for_cancel_script());
  const std::string handle = start().value();
  ASSERT_TRUE(eventually([&] { return poll(handle).state == InvocationState::running; }));
  worker.reset();  // returns once the thread has ended
  // Polled once without waiting: the record must already be final when the reset returns. The
  // runtime and its records can still be read without a worker.
  EXPECT_EQ(poll(handle).state, InvocationState::cancelled);
  EXPECT_EQ(active(), 0u);
}

}  // namespace application_engine_test
}  // namespace wexo::runtime
