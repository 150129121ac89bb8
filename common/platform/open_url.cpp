#include "common/platform/open_url.hpp"

#include <cerrno>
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

Result<void, std::string> open_url_in_system_browser(const std::string& url) {
  if (!is_openable(url)) return unexpected(std::string("not an http or https URL"));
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
  if (error != 0) return unexpected(std::string(std::strerror(error)));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

#endif

}  // namespace wexo
