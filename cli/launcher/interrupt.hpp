#pragma once
// The launcher's two stop signals: the interrupt from outside (Ctrl-C, or SIGTERM from a service
// manager), and the shutdown flag with which the launcher tells its Server task to stop.

#include <functional>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/async/watch.hpp"
#include "common/result.hpp"

namespace wexo::cli {

// Waits for the next interrupt; the error is why it cannot be listened for.
using InterruptFacility = std::function<asio::awaitable<Result<void, std::string>>()>;
// SIGINT and SIGTERM (async::next_stop_signal).
InterruptFacility system_interrupts();

// Completes at the next interrupt. When the facility fails, logs one ERROR "could not install
// Ctrl-C handler" on `wexo::launcher` with error=<its text> and completes at once, as if
// interrupted. Never fails; honours Asio cancellation.
asio::awaitable<void> wait_for_interrupt(InterruptFacility facility = system_interrupts());

// Completes at once when the flag is already true; otherwise at the flag's next change (whatever
// its value) or when its sender is gone.
asio::awaitable<void> launcher_shutdown_signal(async::Watch<bool>::Receiver flag);

}  // namespace wexo::cli
