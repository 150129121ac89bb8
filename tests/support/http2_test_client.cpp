/*
 * Drives an nghttp2 client session by hand over one loopback connection. submit and reset only
 * queue frames; pump_until sends what is queued, reads what has arrived and feeds it to the
 * session, whose callbacks fill responses_ by stream id. The code starts no thread, so frames move
 * only while a pump runs, on the caller's thread. A response can therefore be looked at half-way,
 * between two pumps.
 */
#include "tests/support/http2_test_client.hpp"

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace wexo::testing {

// nghttp2 takes plain C function pointers, so these are static and find their client through
// user_data, the `this` given when the session was created. Returning 0 tells the library to carry
// on.
struct Http2TestClientCallbacks {
  static Http2TestClient& of(void* user_data) { return *static_cast<Http2TestClient*>(user_data); }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_length,
                       const uint8_t* value, size_t value_length, uint8_t, void* user_data) {
    auto& response = of(user_data).responses_[frame->hd.stream_id];
    const std::string key(reinterpret_cast<const char*>(name), name_length);
    std::string text(reinterpret_cast<const char*>(value), value_length);
    // The status arrives as a pseudo-header among the ordinary ones; it goes into its own field
    // and stays out of headers.
    if (key == ":status") {
      response.status = std::stoi(text);
    } else {
      response.headers.add(key, std::move(text));
    }
    return 0;
  }

  static int on_data(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t length,
                     void* user_data) {
    of(user_data).responses_[stream_id].body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* user_data) {
    auto& response = of(user_data).responses_[stream_id];
    response.closed = true;
    response.close_code = error_code;
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    // Other frame types need nothing here: headers, data and stream ends have callbacks of their
    // own.
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      of(user_data).goaway_received_ = true;
      of(user_data).goaway_code_ = frame->goaway.error_code;
    }
    return 0;
  }

  // Called by nghttp2 whenever it can send more of a body. With a 20000-byte body and a length of
  // 16384, the first call copies 16384 bytes and the second the remaining 3616, which makes sent
  // equal the size and sets EOF. Without EOF the stream would never end on the client's side.
  static ssize_t read_upload(nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t* flags,
                             nghttp2_data_source* source, void*) {
    auto& upload = *static_cast<Http2TestClient::Upload*>(source->ptr);
    const std::size_t n = std::min(length, upload.body.size() - upload.sent);
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a body chunk, not a string
    std::memcpy(buffer, upload.body.data() + upload.sent, n);
    upload.sent += n;
    if (upload.sent == upload.body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
};

Http2TestClient::Http2TestClient(std::uint16_t port) : connection_(RawConnection::connect(port)) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Http2TestClientCallbacks::on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Http2TestClientCallbacks::on_data);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Http2TestClientCallbacks::on_stream_close);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Http2TestClientCallbacks::on_frame_recv);
  // The session keeps `this`, so the client must stay at one address; the deleted copy operations
  // see to that. The callbacks object is copied into the session and can be freed at once, also
  // when creation failed.
  const int created = nghttp2_session_client_new(&session_, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
  if (created != 0) throw std::runtime_error("nghttp2_session_client_new failed");
  // The SETTINGS frame is merely queued here, as the HTTP/2 preface requires one first; no byte
  // leaves before flush.
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
}

Http2TestClient::~Http2TestClient() { nghttp2_session_del(session_); }

std::int32_t Http2TestClient::submit(const Http2TestRequest& request) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {":method", request.method}, {":scheme", "http"}, {":authority", "localhost"}, {":path", request.path}};
  for (const auto& [name, value] : request.headers) fields.emplace_back(name, value);
  // nva holds raw pointers into fields, so fields must be complete first: growing it afterwards
  // could move the strings. nghttp2 copies names and values during the submit, so both vectors may
  // go when it returns.
  std::vector<nghttp2_nv> nva;
  for (auto& [name, value] : fields) {
    nva.push_back({reinterpret_cast<uint8_t*>(name.data()), reinterpret_cast<uint8_t*>(value.data()), name.size(),
                   value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  // The body is read during later pumps, so it needs an address that outlives this call. Moving
  // the unique_ptr into uploads_ leaves the Upload itself where provider.source.ptr points.
  auto upload = std::make_unique<Upload>(Upload{request.body, 0});
  nghttp2_data_provider provider{};
  provider.source.ptr = upload.get();
  provider.read_callback = Http2TestClientCallbacks::read_upload;
  // Without a provider the HEADERS frame itself ends the stream, so an empty body sends no DATA
  // frame.
  const std::int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                                                 request.body.empty() ? nullptr : &provider, nullptr);
  if (id < 0) throw std::runtime_error("nghttp2_submit_request failed");
  uploads_.emplace(id, std::move(upload));
  // Makes an empty entry, with closed false, before any frame of the stream arrives.
  responses_[id];
  return id;
}

void Http2TestClient::reset(std::int32_t stream_id) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL);
}

bool Http2TestClient::flush() {
  for (;;) {
    const uint8_t* data = nullptr;
    // The bytes belong to the session and hold only until the next call, so they are sent in full
    // before the loop asks again. Zero means nothing is left to send at the moment.
    const auto n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!connection_.send_all(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n)))) {
      return false;
    }
  }
}

bool Http2TestClient::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  char buffer[16384];
  while (!done() && !connection_closed_) {
    // Flushing in each round also sends what the last received bytes made the session queue, such
    // as SETTINGS acknowledgements and window updates; without the latter a large response would
    // stall.
    if (!flush()) {
      connection_closed_ = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{connection_.fd(), POLLIN, 0};
    // Waits at most 50 ms at a time, so done() is asked again even when the server is silent and
    // its answer depends on something outside this connection.
    if (::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 50))) <= 0) continue;
    const ssize_t n = ::recv(connection_.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) {
      connection_closed_ = true;
      break;
    }
    // Bytes that nghttp2 rejects fatally end the connection for this client too. Once
    // connection_closed_ is set, later pumps exchange nothing and just return done().
    if (nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(buffer), static_cast<std::size_t>(n)) < 0) {
      connection_closed_ = true;
      break;
    }
  }
  return done();
}

Http2TestResponse Http2TestClient::fetch(const Http2TestRequest& request, std::chrono::milliseconds timeout) {
  const auto id = submit(request);
  // The result is not checked: after a timeout or a lost connection the caller gets what had
  // arrived, with closed still false.
  pump_until([&] { return responses_[id].closed; }, timeout);
  return responses_[id];
}

}  // namespace wexo::testing
