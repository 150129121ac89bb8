#include "cli/agent_gateway/task_slot.hpp"

#include <utility>

namespace wexo::cli {
namespace {

// Takes the old handle out under the lock; the caller aborts it after the lock is released.
void abort_if_present(const Result<std::optional<gateway::TaskHandle>, PoisonedLock>& taken) {
  if (taken && *taken) (*taken)->abort();
}

}  // namespace

void abort_running_task(TaskSlot& slot) {
  abort_if_present(slot.write([](std::optional<gateway::TaskHandle>& current) { return std::exchange(current, {}); }));
}

void replace_running_task(TaskSlot& slot, gateway::TaskHandle task) {
  abort_if_present(slot.write([&](std::optional<gateway::TaskHandle>& current) {
    return std::exchange(current, std::optional<gateway::TaskHandle>(std::move(task)));
  }));
}

}  // namespace wexo::cli
