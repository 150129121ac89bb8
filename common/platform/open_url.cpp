#include "common/platform/open_url.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "common/text/printable.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace wexo {
namespace {

bool is_openable(std::string_view url) {
  const bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
  return web && is_free_of_control_characters(url);
}

}  // namespace

#ifdef _WIN32

Result<void, std::string> open_url_in_system_browser(const std::string& url) {
  if (!is_openable(url)) return unexpected(std::string("not an http or https URL"));
  const int wide_size = ::MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size > 0 ? wide_size : 1), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, wide.data(), wide_size);
  const auto result =
      reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) return unexpected("ShellExecuteW failed with code " + std::to_string(result));
  return {};
}

#else

namespace {

// An opener that fails (no browser configured, no display it can use) says so at once; one that
// started a browser may stay until that browser ends. So its exit is awaited this long, and one
// still running by then is taken as having opened the URL.
constexpr auto kOpenerVerdictWait = std::chrono::milliseconds(1500);
constexpr auto kOpenerPoll = std::chrono::milliseconds(20);

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

Result<void, std::string> opener_verdict(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + kOpenerVerdictWait;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      if (WIFEXITED(status))
        return unexpected("xdg-open failed with exit status " + std::to_string(WEXITSTATUS(status)));
      return unexpected(std::string("xdg-open ended abnormally"));
    }
    if (ended < 0 && errno != EINTR) return {};  // not ours to wait for any more
    if (std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(kOpenerPoll);
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

Result<void, std::string> open_url_in_system_browser(const std::string& url) {
  if (!is_openable(url)) return unexpected(std::string("not an http or https URL"));
#ifndef __APPLE__
  if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) {
    return unexpected(std::string("no display to open a browser on (DISPLAY and WAYLAND_DISPLAY are unset)"));
  }
#endif
  posix_spawn_file_actions_t actions;
  if (const int error = ::posix_spawn_file_actions_init(&actions); error != 0) {
    return unexpected(std::string(std::strerror(error)));
  }
  // The opener's own chatter must not land on a terminal the program may be drawing on.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error == ENOENT) return unexpected(std::string("xdg-open was not found"));
  if (error != 0) return unexpected(std::string(std::strerror(error)));
  return opener_verdict(pid);
}

#endif

}  // namespace wexo
