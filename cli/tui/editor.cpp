/*
 * Chooses an editor command from the environment and runs it as a child process on one file,
 * blocking the calling thread until the child ends. The command is cut into words, the file path
 * goes last, and the program is spawned without a shell, with its signal state reset. Spawn and
 * wait failures, signals and nonzero exit codes all come back as error text, so a caller only has
 * to show it. Nothing is kept between calls.
 */
#include "cli/tui/editor.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common/platform/env.hpp"
#include "common/text/unicode.hpp"

extern char** environ;

namespace wexo::tui {
namespace {

// A value of nothing but white space counts as unset, so a blank VISUAL falls through to EDITOR.
std::optional<std::string> editor_variable(const char* name) {
  auto value = env_text(name);
  if (!value || trim_whitespace(*value).empty()) return std::nullopt;
  return value;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Quotes and backslashes are ordinary characters here: "vim  -n" gives "vim" and "-n", while a
// quoted path with one space gives two words.
std::vector<std::string> split_words(std::string_view command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && is_ascii_space(command[i])) ++i;
    const std::size_t start = i;
    while (i < command.size() && !is_ascii_space(command[i])) ++i;
    // The start equals i only after trailing white space, which would otherwise add an empty
    // argument.
    if (i > start) words.emplace_back(command.substr(start, i - start));
  }
  return words;
}

std::string exit_status_text(int status) {
  // The signal case comes first because WEXITSTATUS has a meaning only after a normal exit. A
  // child ended by SIGKILL gives "signal: 9 (SIGKILL)".
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* abbrev = ::sigabbrev_np(signal);
    std::string text = "signal: " + std::to_string(signal);
    if (abbrev != nullptr) text += std::string(" (SIG") + abbrev + ")";
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "exit code: " + std::to_string(WEXITSTATUS(status));
}

// The child starts with no blocked signals and the default action for those a parent commonly
// ignores or catches (the UI's threads may block some; network code ignores SIGPIPE).
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ok_ = ::posix_spawnattr_init(&attributes_) == 0;
    if (!ok_) return;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD}) {
      sigaddset(&defaults, signal);
    }
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // Null makes posix_spawnp use its default attributes, so a failed init still lets the editor
  // start.
  const posix_spawnattr_t* get() const { return ok_ ? &attributes_ : nullptr; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

}  // namespace

std::string resolve_editor_command() {
  if (auto visual = editor_variable("VISUAL")) return std::move(*visual);
  if (auto editor = editor_variable("EDITOR")) return std::move(*editor);
  return "vi";
}

Result<void, std::string> run_external_editor(std::string_view command, const std::string& path) {
  std::vector<std::string> words = split_words(command);
  if (words.empty()) return unexpected(std::string("VISUAL/EDITOR does not name an executable"));
  const std::string program = words.front();
  words.push_back(path);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // argv points into the strings of words, so the path has to be appended before this loop and
  // words must stay unchanged until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const auto could_not_open = [&program](int error) {
    return unexpected("could not open " + program + ": " + std::strerror(error));
  };
  const SpawnAttributes attributes;
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so errno is not consulted here, unlike for
  // waitpid below.
  if (const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, attributes.get(), argv.data(), environ);
      error != 0) {
    return could_not_open(error);
  }
  int status = 0;
  // A signal handled by this process can interrupt the wait. Trying again on EINTR keeps the call
  // blocking until the child has really ended and is reaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return could_not_open(errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return unexpected(program + " exited with " + exit_status_text(status));
}

}  // namespace wexo::tui
