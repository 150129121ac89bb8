// A small HTTP/1.1 load generator for bench/gateway_load.sh: one keep-alive connection per thread to
// 127.0.0.1, each sending the same request (method, path, headers, body) and reading whole answers.
//
//   http_load_generator open   PORT REQUEST_FILE CONNECTIONS RATE SECONDS
//   http_load_generator closed PORT REQUEST_FILE CONNECTIONS REQUESTS
//
// open: requests are due at a fixed rate (request i at start + i / RATE) whatever the answers do; a
// free connection takes the next due request, waits for its time and sends it; the latency of each
// runs from its due time, so a slow server shows as latency, not as a lower rate (no coordinated
// omission while connections suffice). closed: every connection sends its next request as soon as
// the last is answered, REQUESTS in all.
//
// REQUEST_FILE holds the whole request as sent (request line, headers, blank line, body). Prints one
// line of `name=value` pairs: requests, errors (answers other than 2xx, and broken connections),
// seconds, rps, p50_us, p99_us, p999_us and, in closed mode, first_rps and last_rps (the rate of the
// first and of the last 100,000 requests, or tenth of them when fewer).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/latency_stats.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One connection: sends the request and reads its answer, reconnecting after a failure.
class Connection {
 public:
  Connection(int port, const std::string& request) : port_(port), request_(request) {}
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The answer's status, or nullopt when the connection broke (it is closed and opened anew next time).
  std::optional<int> exchange() {
    if (fd_ < 0) fd_ = connect_to(port_);
    if (fd_ < 0) return std::nullopt;
    std::optional<int> status;
    if (write_all(fd_, request_)) status = read_answer();
    if (!status) {
      ::close(fd_);
      fd_ = -1;
      buffer_.clear();
    }
    return status;
  }

 private:
  bool fill() {
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::optional<int> read_answer() {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    const std::string head = lowered(std::string_view(buffer_).substr(0, end + 2));
    if (head.size() < 12 || head.compare(0, 5, "http/") != 0) return std::nullopt;
    const int status = std::atoi(head.c_str() + 9);
    std::size_t body_start = end + 4;
    if (head.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos) {
      std::size_t last;
      while ((last = buffer_.find("\r\n0\r\n\r\n", body_start - 2)) == std::string::npos) {
        if (!fill()) return std::nullopt;
      }
      buffer_.erase(0, last + 7);
      return status;
    }
    std::size_t length = 0;
    if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
      length = static_cast<std::size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
    }
    while (buffer_.size() < body_start + length) {
      if (!fill()) return std::nullopt;
    }
    buffer_.erase(0, body_start + length);
    return status;
  }

  int port_;
  const std::string& request_;
  int fd_ = -1;
  std::string buffer_;
};

struct Totals {
  std::mutex mutex;
  std::vector<double> latencies_us;
  std::size_t errors = 0;

  void add(std::vector<double>& latencies, std::size_t errors_seen) {
    std::lock_guard lock(mutex);
    latencies_us.insert(latencies_us.end(), latencies.begin(), latencies.end());
    errors += errors_seen;
  }
};

bool good(const std::optional<int>& status) { return status && *status >= 200 && *status < 300; }

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void print_summary(Totals& totals, std::size_t requests, double seconds, const std::string& extra) {
  auto& samples = totals.latencies_us;
  const double p50 = wexo::bench::percentile(samples, 50);
  const double p99 = wexo::bench::percentile(samples, 99);
  const double p999 = wexo::bench::percentile(samples, 99.9);
  std::printf("requests=%zu errors=%zu seconds=%.3f rps=%.1f p50_us=%.1f p99_us=%.1f p999_us=%.1f%s\n", requests,
              totals.errors, seconds, static_cast<double>(requests) / seconds, p50, p99, p999, extra.c_str());
}

// Runs `loop(connection, latencies, errors)` on `connections` threads, each with a connection of its
// own, and gathers what they measured.
template <typename Loop>
void on_connections(int port, const std::string& request, int connections, Totals& totals, Loop loop) {
  std::vector<std::thread> threads;
  for (int t = 0; t < connections; ++t) {
    threads.emplace_back([&] {
      Connection connection(port, request);
      std::vector<double> latencies;
      std::size_t errors = 0;
      loop(connection, latencies, errors);
      totals.add(latencies, errors);
    });
  }
  for (auto& thread : threads) thread.join();
}

int run_open(int port, const std::string& request, int connections, double rate, double seconds) {
  const auto total = static_cast<std::size_t>(rate * seconds);
  const auto interval = std::chrono::duration<double>(1.0 / rate);
  std::atomic<std::size_t> next{0};
  Totals totals;
  const Clock::time_point start = Clock::now() + std::chrono::milliseconds(100);
  on_connections(port, request, connections, totals, [&](Connection& connection, auto& latencies, auto& errors) {
    for (std::size_t i; (i = next.fetch_add(1)) < total;) {
      const auto due = start + std::chrono::duration_cast<Clock::duration>(interval * static_cast<double>(i));
      std::this_thread::sleep_until(due);
      const auto status = connection.exchange();
      if (good(status))
        latencies.push_back(micros(Clock::now() - due));
      else
        ++errors;
    }
  });
  print_summary(totals, total, micros(Clock::now() - start) / 1e6, "");
  return 0;
}

int run_closed(int port, const std::string& request, int connections, std::size_t total) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  std::vector<Clock::time_point> finish_times(total);
  Totals totals;
  const Clock::time_point start = Clock::now();
  on_connections(port, request, connections, totals, [&](Connection& connection, auto& latencies, auto& errors) {
    while (next.fetch_add(1) < total) {
      const auto sent = Clock::now();
      const auto status = connection.exchange();
      const auto now = Clock::now();
      if (good(status))
        latencies.push_back(micros(now - sent));
      else
        ++errors;
      finish_times[finished.fetch_add(1)] = now;
    }
  });
  const double seconds = micros(Clock::now() - start) / 1e6;
  const std::size_t window = std::min<std::size_t>(100000, std::max<std::size_t>(total / 10, 1));
  const double first = micros(finish_times[window - 1] - start) / 1e6;
  const double last = micros(finish_times[total - 1] - finish_times[total - 1 - window]) / 1e6;
  char extra[96];
  std::snprintf(extra, sizeof extra, " first_rps=%.1f last_rps=%.1f", static_cast<double>(window) / first,
                static_cast<double>(window) / last);
  print_summary(totals, total, seconds, extra);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode != "open" || argc != 7) && (mode != "closed" || argc != 6)) {
    std::fprintf(stderr,
                 "usage: %s open PORT REQUEST_FILE CONNECTIONS RATE SECONDS\n"
                 "       %s closed PORT REQUEST_FILE CONNECTIONS REQUESTS\n",
                 argv[0], argv[0]);
    return 2;
  }
  ::prctl(PR_SET_TIMERSLACK, 1UL);  // wake at the due time, not up to 50 us after it
  const int port = std::atoi(argv[2]);
  std::ifstream file(argv[3], std::ios::binary);
  const std::string request{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const int connections = std::max(1, std::atoi(argv[4]));
  if (request.empty() || port <= 0) {
    std::fprintf(stderr, "no request in %s, or no port\n", argv[3]);
    return 2;
  }
  if (mode == "open") return run_open(port, request, connections, std::atof(argv[5]), std::atof(argv[6]));
  const auto total = static_cast<std::size_t>(std::strtoull(argv[5], nullptr, 10));
  if (total < 2) return 2;
  return run_closed(port, request, connections, total);
}
