#include "gateway/relay/console_output.hpp"

#include "common/platform/terminal.hpp"

#include <cstdio>

namespace wexo::gateway {
namespace {

void write_line(std::FILE* stream, std::string_view text) {
#ifdef _WIN32
  _lock_file(stream);
#else
  flockfile(stream);
#endif
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  // Out at once even when the stream is a pipe or a file: a status line is read as it happens.
  std::fflush(stream);
#ifdef _WIN32
  _unlock_file(stream);
#else
  funlockfile(stream);
#endif
}

}  // namespace

std::string terminal_emphasis(std::string_view text) {
  if (!stdout_is_terminal()) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2 + 16);
  out += "\x1b]8;;";
  out += text;
  out += "\x1b\\";
  out += text;
  out += "\x1b]8;;\x1b\\";
  return out;
}

void console_println(bool quiet, std::string_view text) {
  if (!quiet) write_line(stdout, text);
}

void console_eprintln(bool quiet, std::string_view text) {
  if (!quiet) write_line(stderr, text);
}

void report_gateway_status(const StatusObserverRef& observer, RelayStatus state, std::string message) {
  if (observer) observer->notify(RelayStatusEvent{state, std::move(message)});
}

}  // namespace wexo::gateway
