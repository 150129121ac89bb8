/*
 * Adapts the system's stop signals and the launcher's own flag to awaitables without a result, so
 * that a race can treat either one as a plain completion.
 */
#include "cli/launcher/interrupt.hpp"

#include "common/async/stop_signal.hpp"
#include "common/log/log.hpp"

namespace wexo::cli {

InterruptFacility system_interrupts() {
  return [] { return async::next_stop_signal(); };
}

asio::awaitable<void> wait_for_interrupt(InterruptFacility facility) {
  auto waiting = facility();
  Result<void, std::string> interrupted = co_await std::move(waiting);
  if (!interrupted) log::get("wexo::launcher").error("could not install Ctrl-C handler error={}", interrupted.error());
}

asio::awaitable<void> launcher_shutdown_signal(async::Watch<bool>::Receiver flag) {
  // A flag raised before this first runs may never change again.
  if (flag.get()) co_return;
  co_await flag.changed();
}

}  // namespace wexo::cli
