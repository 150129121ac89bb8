#pragma once
// Wording the end of one of the launcher's background tasks (the Server, the Agent Gateway).

#include <string>
#include <string_view>

namespace wexo::cli {

// How a task's join ended.
struct TaskJoinOutcome {
  enum class Kind {
    succeeded,  // the task returned success: a background task is not expected to end by itself
    failed,     // the task returned an error; `text` is it
    aborted,    // the task did not run to its end (an escaped exception, a cancellation); `text` says which
  };
  Kind kind = Kind::succeeded;
  std::string text;
};

// "<task> stopped unexpectedly", "<task> failed: <error>", "<task> task failed: <text>".
std::string describe_task_exit(std::string_view task, const TaskJoinOutcome& outcome);

}  // namespace wexo::cli
