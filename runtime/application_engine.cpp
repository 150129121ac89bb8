// The invocations the embedding host starts and follows by handle: the table of tracked
// invocations and the jobs the worker runs.

#include "runtime/application.hpp"

#include "runtime/detail/locked.hpp"
#include "runtime/manifest/validation.hpp"

#include <exception>

namespace wexo::runtime {

namespace asio = boost::asio;
using detail::locked_write;

namespace {

// Copies the record's fields while the caller holds the table's lock, so the poll stays valid
// after the record changes or is erased.
InvocationPoll poll_of(const TrackedInvocation& record) {
  return InvocationPoll{record.handle, record.state, record.result, record.error};
}

RuntimeError not_found(std::string_view handle) { return RuntimeError::InvocationNotFound(std::string(handle)); }

// Registers the Pending record, unless MAX_ACTIVE_INVOCATIONS are Pending or Running.
Result<void, RuntimeError> register_pending(InvocationTable& table, const std::string& handle,
                                            const InvocationCancellation& cancellation) {
  // The test and the increment below run under one write lock held by the caller, so two
  // concurrent starts cannot both take the last place. With active one below the limit, the first
  // start brings it to the limit and the second gets Busy.
  if (table.active >= MAX_ACTIVE_INVOCATIONS) {
    return unexpected(RuntimeError::Busy("too many invocations are already running"));
  }
  TrackedInvocation record;
  record.handle = handle;
  // The record and the job get the same cancellation, which is how cancel_invocation reaches a run
  // through the table.
  record.cancellation = cancellation;
  table.invocations.insert_or_assign(handle, std::move(record));
  // Counted from registration, not from the start of the run, so jobs still waiting for the worker
  // use up the limit too.
  ++table.active;
  return {};
}

// Turns the outcome of one invoke into exactly one of completed, cancelled or failed. The
// parameters are taken by value because the coroutine outlives the call that created it.
asio::awaitable<void> run_job(RuntimeApplication runtime, InvocationJob job) {
  // A job cancelled while it waited still enters invoke, which tests the cancellation before the
  // provider call.
  runtime.update_invocation(job.handle, InvocationState::running, std::nullopt, std::nullopt);
  // The handle doubles as the invocation id, so invocation_observer can find this record's event
  // log. It is copied, not moved, because the updates below still need it.
  asio::awaitable<Result<InvocationOutput, RuntimeError>> invoking =
      runtime.invoke(job.handle, std::move(job.input), job.cancellation, noop_invocation_observer());
  Result<InvocationOutput, RuntimeError> outcome = co_await std::move(invoking);
  if (outcome) {
    runtime.update_invocation(job.handle, InvocationState::completed, std::move(*outcome), std::nullopt);
  } else if (outcome.error().is<RuntimeError::Cancelled>()) {
    runtime.update_invocation(job.handle, InvocationState::cancelled, std::nullopt, std::nullopt);
  } else {
    // The host sees only the public message; the error object itself is not stored in the record.
    runtime.update_invocation(job.handle, InvocationState::failed, std::nullopt, outcome.error().public_message());
  }
}

}  // namespace

// Returns the handle once the job is submitted, without waiting for it to run; the host then
// follows it with poll_invocation or take_invocation.
Result<std::string, RuntimeError> RuntimeApplication::start_invocation(InvocationWorker& worker,
                                                                       InvocationInput input) const {
  // Checked before anything is registered, so a bad identifier fails here instead of producing a
  // handle whose run is bound to fail.
  WEXO_CHECK(validate_portable_identifier("endpoint", input.endpoint));
  WEXO_CHECK(validate_portable_identifier("session", input.session_id));
  std::string handle = next_invocation_id();
  InvocationCancellation cancellation;

  // The slot's lock is held to the end, so two first starts cannot each create a worker. The
  // table's lock is taken inside it; code that needs both must keep this order or risk a deadlock.
  return locked_write(
      worker.slot, [&](std::optional<InvocationWorker::Running>& running) -> Result<std::string, RuntimeError> {
        if (!running) {
          try {
            // The worker is created by the first start that needs it. If this throws, the optional
            // stays empty and the next start tries again.
            running.emplace(*this);
          } catch (const std::exception&) {
            return unexpected(RuntimeError::Internal());  // no thread: the worker stays absent
          }
        }
        // Registration must come before submit: the job may begin at once, and its state updates
        // and output capture look the handle up in the table.
        WEXO_CHECK(locked_write(state_->invocations,
                                [&](InvocationTable& table) { return register_pending(table, handle, cancellation); }));
        auto submitted = running->submit(InvocationJob{handle, std::move(input), cancellation});
        if (!submitted) {
          // The caller gets the error and never learns the handle, so a record left here could not
          // be polled or taken by anyone.
          WEXO_CHECK(locked_write(state_->invocations, [&](InvocationTable& table) { table.forget(handle); }));
          return unexpected(std::move(submitted).error());
        }
        return handle;
      });
}

Result<InvocationPoll, RuntimeError> RuntimeApplication::poll_invocation(std::string_view handle) const {
  return locked_write(state_->invocations, [&](InvocationTable& table) -> Result<InvocationPoll, RuntimeError> {
    const TrackedInvocation* record = table.find(handle);
    if (record == nullptr) return unexpected(not_found(handle));
    return poll_of(*record);
  });
}

// Hands out a finished invocation once: a second take of the same handle gives InvocationNotFound.
// One that is still pending or running is only copied and stays in the table.
Result<InvocationPoll, RuntimeError> RuntimeApplication::take_invocation(std::string_view handle) const {
  return locked_write(state_->invocations, [&](InvocationTable& table) -> Result<InvocationPoll, RuntimeError> {
    auto it = table.invocations.find(std::string(handle));
    if (it == table.invocations.end()) return unexpected(not_found(handle));
    if (!is_terminal(it->second.state)) return poll_of(it->second);
    // The map's key is a separate string, so moving the handle out of the record leaves the
    // iterator valid for the erase below.
    InvocationPoll taken{std::move(it->second.handle), it->second.state, std::move(it->second.result),
                         std::move(it->second.error)};
    table.invocations.erase(it);
    // The finished list holds handles too; without this it would keep one that no longer has a
    // record.
    std::erase(table.finished, taken.handle);
    return taken;
  });
}

// Succeeds for every handle still in the table, even one whose invocation has already ended.
Result<void, RuntimeError> RuntimeApplication::cancel_invocation(std::string_view handle) const {
  WEXO_TRY(
      InvocationCancellation cancellation,
      locked_write(state_->invocations, [&](InvocationTable& table) -> Result<InvocationCancellation, RuntimeError> {
        const TrackedInvocation* record = table.find(handle);
        if (record == nullptr) return unexpected(not_found(handle));
        return record->cancellation;
      }));
  cancellation.cancel();  // outside the table's lock: it wakes whatever waits on it
  // Reports the cancellation without waiting for the run to notice it and return.
  update_invocation(handle, InvocationState::cancelled, std::nullopt, std::nullopt);
  return {};
}

Result<std::vector<InvocationEvent>, RuntimeError> RuntimeApplication::drain_invocation_events(
    std::string_view handle) const {
  // Only a swap under the locks: the storage is made before and the copy out after.
  DrainedEvents taken;
  // A handle already taken gives InvocationNotFound, not an empty list, so the host must drain the
  // events before it takes the result.
  WEXO_CHECK(locked_write(state_->invocations, [&](InvocationTable& table) -> Result<void, RuntimeError> {
    TrackedInvocation* record = table.find(handle);
    if (record == nullptr) return unexpected(not_found(handle));
    return record->events->drain_into(taken);
  }));
  return taken.take();
}

void RuntimeApplication::update_invocation(std::string_view handle, InvocationState state,
                                           std::optional<InvocationOutput> result,
                                           std::optional<std::string> error) const {
  auto updated = state_->invocations.write(
      [&](InvocationTable& table) { table.update(handle, state, std::move(result), std::move(error)); });
  (void)updated;  // a poisoned table has nothing left to update
}

asio::awaitable<void> RuntimeApplication::run_invocation_job(InvocationJob job) const {
  // A plain function: the coroutine gets its own copy of the handle.
  return run_job(*this, std::move(job));
}

}  // namespace wexo::runtime
