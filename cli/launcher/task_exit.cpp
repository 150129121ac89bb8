/*
 * Words a task's outcome as one line, for example "Wexo Server failed: <error>".
 */
#include "cli/launcher/task_exit.hpp"

#include <fmt/format.h>

namespace wexo::cli {

std::string describe_task_exit(std::string_view task, const TaskJoinOutcome& outcome) {
  switch (outcome.kind) {
    case TaskJoinOutcome::Kind::succeeded: return fmt::format("{} stopped unexpectedly", task);
    case TaskJoinOutcome::Kind::failed: return fmt::format("{} failed: {}", task, outcome.text);
    case TaskJoinOutcome::Kind::aborted: return fmt::format("{} task failed: {}", task, outcome.text);
  }
  // Reached only if `kind` holds a value outside the enumerators, as each case returns.
  return fmt::format("{} stopped unexpectedly", task);
}

}  // namespace wexo::cli
