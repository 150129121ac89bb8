#include "tests/support/run_process.hpp"

#include <chrono>
#include <stdexcept>

#include "tests/support/running_process.hpp"

namespace wexo::testing {

ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args) {
  // Output goes to files, so a chatty child never blocks on a full pipe.
  RunningProcess process(program, args);
  const std::optional<int> status = process.wait(std::chrono::hours(1));
  if (!status) throw std::runtime_error(program + " did not end within an hour");
  ProcessOutcome outcome;
  outcome.exit_status = *status;
  outcome.out = process.out();
  outcome.err = process.err();
  return outcome;
}

}  // namespace wexo::testing
