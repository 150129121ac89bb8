#pragma once
// A blocking HTTP/2 client (nghttp2) on a loopback socket, for tests that look at streams and
// frames: many streams on one connection, resets, GOAWAY.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/net/http_headers.hpp"
#include "tests/support/raw_socket.hpp"

struct nghttp2_session;

namespace wexo::testing {

struct Http2TestRequest {
  std::string method = "GET";
  std::string path = "/";
  net::HttpHeaders headers;  // sent as given (lower-case names); no content-length is added
  std::string body;
};

struct Http2TestResponse {
  int status = 0;
  net::HttpHeaders headers;
  std::string body;
  bool closed = false;           // the stream has ended
  std::uint32_t close_code = 0;  // its HTTP/2 error code (0: NO_ERROR)
};

class Http2TestClient {
 public:
  // Connects to 127.0.0.1:port over plain TCP; the preface and SETTINGS go out with the first pump.
  explicit Http2TestClient(std::uint16_t port);
  ~Http2TestClient();
  Http2TestClient(const Http2TestClient&) = delete;
  Http2TestClient& operator=(const Http2TestClient&) = delete;

  // Queues a request and returns its stream id.
  std::int32_t submit(const Http2TestRequest& request);
  // Queues a RST_STREAM (CANCEL) for a stream.
  void reset(std::int32_t stream_id);
  // Exchanges frames until `done()` holds, the server closes the connection, or `timeout` passes.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends one request and waits for the end of its stream.
  Http2TestResponse fetch(const Http2TestRequest& request,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

  const Http2TestResponse& response(std::int32_t stream_id) { return responses_[stream_id]; }
  bool stream_closed(std::int32_t stream_id) { return responses_[stream_id].closed; }
  bool goaway_received() const { return goaway_received_; }
  std::uint32_t goaway_code() const { return goaway_code_; }
  bool connection_closed() const { return connection_closed_; }  // the server closed the socket

 private:
  struct Upload {
    std::string body;
    std::size_t sent = 0;
  };
  bool flush();

  RawConnection connection_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Http2TestResponse> responses_;
  std::map<std::int32_t, std::unique_ptr<Upload>> uploads_;
  bool goaway_received_ = false;
  std::uint32_t goaway_code_ = 0;
  bool connection_closed_ = false;

  friend struct Http2TestClientCallbacks;
};

}  // namespace wexo::testing
