/*
 * Finds a port by parsing the program's log text: listening_port judges one snapshot, and
 * wait_for_listening_port takes new snapshots until one holds a complete line.
 */
#include "tests/support/listening_port.hpp"

#include <charconv>
#include <string>
#include <thread>

namespace wexo::testing {

namespace {
constexpr std::string_view kListening = "wexo server listening";
constexpr std::string_view kAddr = "addr=";
}  // namespace

std::optional<std::uint16_t> listening_port(std::string_view log) {
  const std::size_t line = log.find(kListening);
  if (line == std::string_view::npos) return std::nullopt;
  const std::size_t end = log.find('\n', line);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view text = log.substr(line, end - line);
  const std::size_t addr = text.find(kAddr);
  // The last colon is the one before the port, also for an IPv6 address: "addr=[::1]:8080" gives
  // 8080.
  const std::size_t colon = text.rfind(':');
  if (addr == std::string_view::npos || colon == std::string_view::npos || colon < addr) return std::nullopt;
  std::uint16_t port = 0;
  const char* first = text.data() + colon + 1;
  const auto [last, error] = std::from_chars(first, text.data() + text.size(), port);
  // from_chars reports an error for a number above 65535, which does not fit the port type.
  if (error != std::errc() || last == first || port == 0) return std::nullopt;
  return port;
}

std::optional<std::uint16_t> wait_for_listening_port(RunningProcess& program, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!program.wait_for_out(kListening, timeout)) return std::nullopt;
  // The line is written whole, but it may be read while it is still being written.
  while (true) {
    if (auto port = listening_port(program.out())) return port;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace wexo::testing
