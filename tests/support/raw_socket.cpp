/*
 * Implements both ends of a plain TCP connection with blocking calls, where poll() before each
 * receive or accept supplies the time limit. A RawConnection owns one descriptor. RawServer runs
 * one acceptor thread that starts a worker per connection and keeps the accepted descriptor, while
 * the worker gets a duplicate. Keeping the originals lets the destructor wake workers that are
 * blocked on their sockets before it joins them.
 */
#include "tests/support/raw_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace wexo::testing {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Waits for readability; false on timeout.
bool wait_readable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  // Hang-ups and socket errors also count as readable, since poll() reports them unasked, and the
  // following recv() then shows which it was. A failing poll() gives false, just like a timeout.
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

RawConnection RawConnection::connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = loopback(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // No RawConnection owns the descriptor yet, so it has to be closed by hand before the throw.
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("raw connect failed");
  }
  return RawConnection(fd);
}

bool RawConnection::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would
    // end the test program.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    // send() may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string RawConnection::read_until(std::string_view marker, std::chrono::milliseconds timeout) {
  std::string out;
  // The deadline is fixed once, so a peer that trickles single bytes cannot stretch the wait.
  const auto until = std::chrono::steady_clock::now() + timeout;
  char chunk[4096];
  // The whole buffer is searched each time, so a marker split across two receives is still found.
  // Bytes that arrived behind the marker are returned too and will not show up in a later read.
  while (out.find(marker) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_readable(fd_, left)) break;
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

bool RawConnection::wait_closed(std::chrono::milliseconds timeout, std::string* read) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_readable(fd_, left)) return false;
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // A reset connection counts as closed, the same as an orderly end of stream.
    if (n <= 0) return true;
    if (read) read->append(chunk, static_cast<std::size_t>(n));
  }
}

RawServer::RawServer(std::function<void(RawConnection&)> serve) : serve_(std::move(serve)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 makes the system choose a free port; getsockname() then writes the chosen one into
  // `address`.
  auto address = loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("raw server could not listen");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      // The short poll bounds how long the destructor waits for this thread to notice stopping_.
      if (!wait_readable(listener_, std::chrono::milliseconds(50))) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      std::lock_guard lock(mutex_);
      // This descriptor stays open until the server is destroyed. When serve_ returns, only the
      // duplicate closes, so the peer does not see the end of the stream at that point.
      open_fds_.push_back(fd);
      // The worker's own descriptor is taken here, not on the worker: the destructor closes `fd`.
      const int own = ::dup(fd);
      workers_.emplace_back([this, own] {
        RawConnection connection(own);
        serve_(connection);
      });
    }
  });
}

RawServer::~RawServer() {
  // The acceptor is joined first, so no connection or worker can be added afterwards. shutdown()
  // then acts on the socket itself and so reaches the workers' duplicates, which close() alone
  // would not; joining the workers before it could block forever.
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }
  for (auto& worker : workers_) worker.join();
  ::close(listener_);
}

std::string RawServer::url(std::string_view scheme, std::string_view path) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace wexo::testing
