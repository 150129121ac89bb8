#pragma once
// One background task of the Agent Gateway command that a newer one replaces or that is stopped on
// its own: the slot holds the handle of the task currently running, if any.
//
//   TaskSlot enrollment;
//   replace_running_task(enrollment, TaskHandle::spawn(executor, enroll()));   // aborts the older one
//   abort_running_task(enrollment);

#include <mutex>
#include <optional>

#include "common/poisonable.hpp"
#include "gateway/relay/task_handle.hpp"

namespace wexo::cli {

using TaskSlot = Poisonable<std::optional<gateway::TaskHandle>, std::mutex>;

// Empties the slot and aborts the task that was in it.
void abort_running_task(TaskSlot& slot);

// Puts `task` into the slot and aborts the task it replaces. A poisoned slot is left alone and the
// new task keeps running unowned.
void replace_running_task(TaskSlot& slot, gateway::TaskHandle task);

}  // namespace wexo::cli
