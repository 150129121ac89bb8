/*
 * Keeps trace completions that the store refused in memory and writes them again until they
 * succeed or the database pool is closed. retry_trace_completion takes a CompletionSlot under
 * process-wide bounds, copies what the write needs into a WaitingCompletion and starts a detached
 * retry_until_written task that owns it. A registry of weak pointers lets
 * settle_trace_completions_at_stop find the waiting ones without prolonging their lives. That stop
 * step tries each once more, falls back to a mark on the trace, and hands what is left to the
 * carrier file, giving up on the store once it is unavailable or the time is spent.
 */
#include "server/api/invocation/trace_completion_retry.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/async/blocking.hpp"
#include "common/async/clock.hpp"
#include "common/json/writer.hpp"
#include "common/log/log.hpp"
#include "server/state/unstored_completions_file.hpp"

namespace wexo::server::api {

namespace {

constexpr std::size_t kMaxWaitingCompletions = 1024;
// 64 << 20 is 67,108,864 bytes, counted over the responses as serialized JSON.
constexpr std::size_t kMaxWaitingCompletionBytes = std::size_t{64} << 20;
constexpr std::chrono::seconds kFirstCompletionRetryWait{1};
constexpr std::chrono::seconds kLongestCompletionRetryWait{30};
// How long the stop may spend on the completions still waiting before it leaves the rest to the
// carrier file.
constexpr std::chrono::seconds kStopSettleTime{10};

// Both counters are shared by the whole process and changed only through CompletionSlot, which
// keeps additions and subtractions paired.
std::atomic<std::size_t> completions_waiting{0};
std::atomic<std::size_t> completion_bytes_waiting{0};

spdlog::logger& retry_log() {
  static spdlog::logger& logger = log::get("wexo_server::api");
  return logger;
}

// Every write the completion makes succeeded (or was not needed).
bool completion_written(const db::EndpointTraceWrites& writes) {
  return writes.span_completion && writes.span && (!writes.trace || *writes.trace);
}

// The first failure of `writes`.
const ApiError& completion_failure(const db::EndpointTraceWrites& writes) {
  // Call this only when completion_written is false: the last line reads `writes.trace` without a
  // check, and it is known to be present and failed only once the other two writes are known to
  // have succeeded.
  if (!writes.span_completion) return writes.span_completion.error();
  if (!writes.span) return writes.span.error();
  return writes.trace->error();
}

// The one kind of error that ends the retries; after any other the completion goes on waiting.
bool store_closed(const ApiError& error) {
  const auto& cause = error.database_error();
  return cause && cause->kind == sql::ErrorKind::pool_closed;
}

// Holds its place under the bounds while it lives.
class CompletionSlot {
 public:
  // Adds nothing to the counters, since take has already done so; a slot made directly would
  // subtract what was never added.
  explicit CompletionSlot(std::size_t bytes) : bytes_(bytes) {}
  // Emptying the source makes its destructor do nothing, so a place is given back once however
  // often the slot is moved.
  CompletionSlot(CompletionSlot&& other) noexcept : bytes_(std::exchange(other.bytes_, std::nullopt)) {}
  CompletionSlot(const CompletionSlot&) = delete;
  CompletionSlot& operator=(const CompletionSlot&) = delete;
  CompletionSlot& operator=(CompletionSlot&&) = delete;
  ~CompletionSlot() {
    if (!bytes_) return;
    completions_waiting.fetch_sub(1);
    completion_bytes_waiting.fetch_sub(*bytes_);
  }

  // A slot when both bounds leave room for `bytes` more.
  static std::optional<CompletionSlot> take(std::size_t bytes) {
    // Adding first and testing the old value keeps two threads from both taking the last place. An
    // old count of 1023 gets in as the 1024th; an old count of 1024 is refused and the addition
    // undone.
    if (completions_waiting.fetch_add(1) >= kMaxWaitingCompletions) {
      completions_waiting.fetch_sub(1);
      return std::nullopt;
    }
    // The sum may reach the limit exactly. A refusal here has to undo both counters, because the
    // place in the count was taken above.
    if (completion_bytes_waiting.fetch_add(bytes) + bytes > kMaxWaitingCompletionBytes) {
      completion_bytes_waiting.fetch_sub(bytes);
      completions_waiting.fetch_sub(1);
      return std::nullopt;
    }
    return CompletionSlot(bytes);
  }

 private:
  // Empty means moved from. Zero cannot stand for that, because a completion with a null response
  // holds 0 bytes and still takes one place.
  std::optional<std::size_t> bytes_;
};

// One completion waiting for room: what its retries write, and its place under the bounds.
struct WaitingCompletion {
  WaitingCompletion(db::Database database, db::EndpointTraceOutcome outcome, Json response, CompletionSlot slot)
      : database(std::move(database)),
        outcome(std::move(outcome)),
        response(std::move(response)),
        slot(std::move(slot)) {
    // `this->` picks the members, as the parameters have the same names and are gone after
    // construction. The outcome then points into this very object, so it has to stay where it was
    // built, here inside a shared_ptr.
    this->outcome.response = this->response.is_null() ? nullptr : &this->response;
    this->outcome.response_text = nullptr;  // the caller's text is gone by now
  }
  db::Database database;
  db::EndpointTraceOutcome outcome;  // its response points at `response`
  Json response;
  CompletionSlot slot;
};

// The completions waiting now, by request id, for the stop to find. Their retry tasks own them: an
// entry expires with its task (also when the io contexts are torn down with the task unfinished), so
// nothing here outlives the Database it writes to.
struct WaitingRegistry {
  std::mutex mutex;
  std::map<Uuid, std::weak_ptr<const WaitingCompletion>> by_request;
};

WaitingRegistry& waiting_registry() {
  static WaitingRegistry registry;
  return registry;
}

void forget_waiting(const Uuid& request_id) {
  WaitingRegistry& registry = waiting_registry();
  // Takes the registry's mutex, so it must not be called by code already holding it; the stop's
  // scan erases through its iterator instead.
  std::lock_guard lock(registry.mutex);
  registry.by_request.erase(request_id);
}

asio::awaitable<void> retry_until_written(std::shared_ptr<const WaitingCompletion> waiting) {
  // The sleep comes first because a write has just failed. The waits run 1, 2, 4, 8, 16 and then
  // 30 seconds, since min(32, 30) is 30, and stay at 30.
  std::chrono::seconds wait = kFirstCompletionRetryWait;
  for (;;) {
    auto sleeping = async::SystemClock::instance().sleep_for(wait);
    co_await std::move(sleeping);
    auto finishing = waiting->database.finish_endpoint_trace(waiting->outcome);
    const db::EndpointTraceWrites writes = co_await std::move(finishing);
    if (completion_written(writes)) {
      forget_waiting(waiting->outcome.request_id);
      retry_log().info("endpoint trace completed after an earlier failure request_id={}", waiting->outcome.request_id);
      co_return;
    }
    if (store_closed(completion_failure(writes))) {
      forget_waiting(waiting->outcome.request_id);
      co_return;
    }
    wait = std::min(wait * 2, kLongestCompletionRetryWait);
  }
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

}  // namespace

void retry_trace_completion(const asio::any_io_executor& executor, const db::Database& database,
                            const db::EndpointTraceOutcome& outcome, const Json& response) {
  // Serialized here just to measure it; a null response counts as 0 bytes.
  const std::size_t bytes = response.is_null() ? 0 : json::write_json(response).size();
  std::optional<CompletionSlot> slot = CompletionSlot::take(bytes);
  if (!slot) {
    retry_log().error("endpoint trace completion dropped: too many completions wait for the store request_id={}",
                      outcome.request_id);
    return;
  }
  retry_log().warn("endpoint trace completion will be written again once the store takes it request_id={}",
                   outcome.request_id);
  auto waiting = std::make_shared<const WaitingCompletion>(database, outcome, response, std::move(*slot));
  {
    // Registered before the task starts, so that the task's forget_waiting cannot run ahead of the
    // entry it removes. The inner scope releases the lock before the spawn.
    WaitingRegistry& registry = waiting_registry();
    std::lock_guard lock(registry.mutex);
    registry.by_request[outcome.request_id] = waiting;
  }
  // Moving the pointer leaves the task as the owner; when its frame is destroyed, the completion
  // and its slot go with it.
  asio::co_spawn(executor, retry_until_written(std::move(waiting)), asio::detached);
}

std::size_t trace_completions_waiting() { return completions_waiting.load(); }

asio::awaitable<void> settle_trace_completions_at_stop(const db::Database& database,
                                                       const UnstoredCompletionsFile* carrier) {
  // Strong pointers keep these completions alive across the awaits below even if their retry tasks
  // end meanwhile, and let the lock be dropped before the first await.
  std::vector<std::shared_ptr<const WaitingCompletion>> waiting;
  {
    WaitingRegistry& registry = waiting_registry();
    std::lock_guard lock(registry.mutex);
    for (auto entry = registry.by_request.begin(); entry != registry.by_request.end();) {
      std::shared_ptr<const WaitingCompletion> completion = entry->second.lock();
      if (!completion) {
        entry = registry.by_request.erase(entry);
        continue;
      }
      // Completions of another pool stay registered and are left alone.
      if (&completion->database.pool() == &database.pool()) waiting.push_back(std::move(completion));
      ++entry;
    }
  }
  if (waiting.empty()) co_return;
  // The stop asks the store no more once it is gone, or once the time it may take is spent.
  const auto deadline = std::chrono::steady_clock::now() + kStopSettleTime;
  // Once false it stays false. The deadline is tested between store calls, so it stops new ones
  // from starting but does not cut short one under way.
  bool store_answers = true;
  auto store_usable = [&store_answers, deadline] {
    return store_answers && std::chrono::steady_clock::now() < deadline;
  };
  auto note_failure = [&store_answers](const ApiError& error) {
    // Other failures, such as a refused write, leave the store usable, so the smaller mark can
    // still be tried.
    if (error.database_error() && error.database_error()->database_unavailable()) store_answers = false;
  };

  std::vector<std::string> trace_ids;
  std::vector<std::string> request_ids;
  for (const auto& completion : waiting) {
    const Uuid& request_id = completion->outcome.request_id;
    request_ids.push_back(request_id.to_string());
    std::optional<Uuid> trace_id;
    if (store_usable()) {
      auto finding = database.trace_id_of_request(request_id);
      auto found = co_await std::move(finding);
      if (found) trace_id = *found;
      if (!found) note_failure(found.error());
    }
    // A failed or skipped lookup still fills its place in the list, so the two logged lists keep
    // the same order and length.
    trace_ids.push_back(trace_id ? trace_id->to_string() : "unknown (request_id " + request_id.to_string() + ")");
  }
  retry_log().warn(
      "stopping with {} answered calls whose trace completions still wait for room in the store trace_ids={} "
      "request_ids={}",
      waiting.size(), joined(trace_ids), joined(request_ids));

  // A last try, then the answered call's mark; what the store takes neither of goes to the carrier.
  std::vector<Uuid> unmarked;
  // With three waiting, one written, one marked and the store then unavailable, the last log line
  // reports 1 written, 1 marked and 1 left.
  std::size_t completed = 0;
  std::size_t marked = 0;
  for (const auto& completion : waiting) {
    const Uuid& request_id = completion->outcome.request_id;
    if (!store_usable()) {
      unmarked.push_back(request_id);
      continue;
    }
    auto finishing = database.finish_endpoint_trace(completion->outcome);
    const db::EndpointTraceWrites writes = co_await std::move(finishing);
    if (completion_written(writes)) {
      forget_waiting(request_id);
      ++completed;
      continue;
    }
    note_failure(completion_failure(writes));
    if (!store_usable()) {
      unmarked.push_back(request_id);
      continue;
    }
    auto marking = database.mark_answered_unstored_trace(request_id);
    auto mark = co_await std::move(marking);
    if (!mark) {
      note_failure(mark.error());
      unmarked.push_back(request_id);
    } else if (*mark) {
      // A mark that succeeds but returns false is counted neither as marked nor as left.
      ++marked;
    }
  }
  std::string carried;
  if (!unmarked.empty()) {
    if (carrier == nullptr) {
      carried = ", not marked (no file to carry them to the next start)";
    } else {
      // The file is written through run_blocking rather than directly in the coroutine. Capturing
      // `unmarked` by reference works because the coroutine awaits the write while the vector is
      // alive.
      auto writing = async::run_blocking([carrier, &unmarked] { return carrier->write(unmarked); });
      auto written = co_await std::move(writing);
      carried = written ? fmt::format(", kept in {} for the next start to mark", carrier->path().string())
                        : ", not marked: " + written.error();
    }
  }
  retry_log().warn("at stop: {} trace completions written, {} traces marked answered but not completed, {} left{}",
                   completed, marked, unmarked.size(), carried);
}

}  // namespace wexo::server::api
