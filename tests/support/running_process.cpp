/*
 * Starts a child with posix_spawn, its output redirected to two files, and follows it by polling.
 * running() is the one place that reaps the child and records its exit status; wait(), wait_for()
 * and the destructor all go through it. Output is read afresh from the files on each call, so it
 * can be inspected both during the run and after the end.
 */
#include "tests/support/running_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace wexo::testing {
namespace {

std::string read_all(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

RunningProcess::RunningProcess(const std::string& program, const std::vector<std::string>& args) {
  const std::string out_path = (capture_.path() / "out").string();
  const std::string err_path = (capture_.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as standard input, a child that reads from it sees the end of input instead of
  // waiting on the test's terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  // posix_spawn wants non-const pointers but does not write through them. They point into
  // `program` and `args`, which outlive the call, and the list must end in a null pointer.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // `program` is used as a path, with no search through PATH. The error comes back as the return
  // value, not in errno.
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("could not start " + program);
}

RunningProcess::~RunningProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    // SIGKILL only ends the child; this wait also reaps it, so no zombie is left behind.
    wait(std::chrono::seconds(10));
  }
}

std::string RunningProcess::out() const { return read_all(capture_.path() / "out"); }
std::string RunningProcess::err() const { return read_all(capture_.path() / "err"); }

bool RunningProcess::wait_for_out(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_for(false, text, timeout);
}
bool RunningProcess::wait_for_err(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_for(true, text, timeout);
}

bool RunningProcess::wait_for(bool error_stream, std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Liveness is sampled before the output is read. The other way round, text written just before
    // the exit could fall between the two checks and be missed.
    const bool alive = running();
    if ((error_stream ? err() : out()).find(text) != std::string::npos) return true;
    if (!alive || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void RunningProcess::signal(int number) const {
  if (pid_ > 0) ::kill(pid_, number);
}

bool RunningProcess::running() {
  // Once reaped, the pid may belong to another process, so waitpid() is not called again.
  if (exit_status_) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  // 0 means the child has not changed state yet. A waitpid() error also reads as not running but
  // leaves exit_status_ empty, so wait() then returns none.
  return done == 0;
}

std::optional<int> RunningProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The child is checked before the clock, so a zero timeout still reports a program that has
  // already ended.
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exit_status_;
}

}  // namespace wexo::testing
