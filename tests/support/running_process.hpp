#pragma once
// A child program running in the background: its output collected in files, waited for by
// content, sent signals, and reaped. Killed (SIGKILL) if still running when destroyed.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace wexo::testing {

class RunningProcess {
 public:
  // Starts `program` with `args` (without the program name) and this process's environment.
  RunningProcess(const std::string& program, const std::vector<std::string>& args);
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;
  ~RunningProcess();

  std::string out() const;
  std::string err() const;
  // Polls standard output (or error) until it holds `text`; false after `timeout` or when the
  // program ended without it.
  bool wait_for_out(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool wait_for_err(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  void signal(int number) const;
  pid_t pid() const { return pid_; }
  // The exit status once the program has ended (-1 when a signal ended it); none after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  bool wait_for(bool error_stream, std::string_view text, std::chrono::milliseconds timeout);
  bool running();

  TempDir capture_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

}  // namespace wexo::testing
