#pragma once
// Runs a program as a child process with this process's environment and collects what it printed.

#include <string>
#include <vector>

namespace wexo::testing {

struct ProcessOutcome {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args` (not including the program name) and waits for it.
ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args);

}  // namespace wexo::testing
