#include "tests/support/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace wexo::testing {

namespace {

// Binds 127.0.0.1:`port` (0: any) and returns the port bound, or 0 when it is taken.
std::uint16_t bind_and_release(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof(address);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

// The first port the kernel hands to outgoing connections.
unsigned ephemeral_low() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  if (range >> low && low > 12000) return low;
  return 32768;
}

}  // namespace

// Taken below the ephemeral range: a port the kernel picked there is soon handed to some outgoing
// connection of the many tests running beside this one, and the program that was to listen on it
// then fails with "Address already in use".
std::uint16_t free_loopback_port() {
  static const unsigned high = ephemeral_low();
  static thread_local std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<unsigned> pick(10000, high - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (const auto port = bind_and_release(static_cast<std::uint16_t>(pick(random)))) return port;
  }
  if (const auto port = bind_and_release(0)) return port;
  throw std::runtime_error("could not find a free port");
}

}  // namespace wexo::testing
