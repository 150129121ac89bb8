#pragma once
// Blocking loopback sockets for tests that need a peer misbehaving at the byte level: a server
// that never answers, sends an endless body, or a client that holds a connection open.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wexo::testing {

// One connected socket; closed on destruction.
class RawConnection {
 public:
  explicit RawConnection(int fd) : fd_(fd) {}
  RawConnection(RawConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RawConnection& operator=(RawConnection&&) = delete;
  ~RawConnection();

  // Connects to 127.0.0.1:port; throws on failure.
  static RawConnection connect(std::uint16_t port);

  bool send_all(std::string_view bytes);
  // Reads until `marker` has arrived (returns everything read), the peer closes, or `timeout`.
  std::string read_until(std::string_view marker, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads until the peer closes; false when it stays open past `timeout`.
  bool wait_closed(std::chrono::milliseconds timeout, std::string* read = nullptr);
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Accepts connections on 127.0.0.1 and runs `serve` for each on its own thread.
class RawServer {
 public:
  explicit RawServer(std::function<void(RawConnection&)> serve);
  ~RawServer();  // closes the listener and every connection, then joins
  std::uint16_t port() const { return port_; }
  std::string url(std::string_view scheme = "http", std::string_view path = "/") const;
  std::size_t accepted() const { return accepted_; }
  // Total bytes the serve functions reported having written (for "not read to the end" checks).
  std::atomic<std::size_t> bytes_written{0};

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::function<void(RawConnection&)> serve_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
};

}  // namespace wexo::testing
