// HTTP/2 on an accepted connection: nghttp2 parses and frames, Asio moves the bytes, and each
// request stream runs the handler in its own task. Everything here runs on the connection's strand.

#include "common/net/detail/http2_session.hpp"
#include "common/net/detail/use_tuple.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/net/content_length.hpp"
#include "common/net/detail/server_core.hpp"
#include "common/net/detail/streams.hpp"

namespace wexo::net::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;
constexpr std::size_t kWriteBatch = 64 * 1024;  // bytes gathered from nghttp2 before one write
constexpr std::size_t kReadChunk = 16 * 1024;
// A request answered before it ended has this much more of its body read and dropped, so that
// a client still uploading gets to read the answer; past it the stream is reset with NO_ERROR.
constexpr std::size_t kDiscardLimit = 1024 * 1024;

// One request stream, from its first HEADERS frame until nghttp2 closes it.
struct StreamState {
  HttpRequest request;
  std::string authority;
  std::vector<std::string> cookies;
  std::size_t header_bytes = 0;
  bool header_too_large = false;
  bool head = false;
  bool dispatched = false;  // nothing more is read into the request (handler started, or answered)
  bool handler_running = false;
  bool discarding = false;  // answered before the request ended: the rest of its body is dropped
  std::size_t discarded = 0;
  bool response_done = false;  // the answer's last frame is out
  bool reset_after_response = false;
  SteadyClock::time_point last_progress;
  std::shared_ptr<asio::cancellation_signal> cancel;  // the handler task's
  // The body's bytes in the server's body budget, held until the stream closes; none without one.
  std::unique_ptr<ByteLease> body_bytes;
  std::string response_body;
  std::size_t response_sent = 0;
  std::shared_ptr<void> held_until_sent;  // the handler's, until the stream closes
};

// Fields a handler may set on HTTP/1.1 that are connection-specific and refused by HTTP/2.
bool is_http2_forbidden_header(std::string_view name) {
  return is_framing_header(name) || equals_ignore_case(name, "proxy-connection") || equals_ignore_case(name, "te");
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

nghttp2_nv field(const std::string& name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}

template <class Stream>
class Http2Session final : public std::enable_shared_from_this<Http2Session<Stream>> {
 public:
  Http2Session(std::shared_ptr<ServerCore> core, Stream stream, SocketAddress peer)
      : core_(std::move(core)),
        stream_(std::move(stream)),
        peer_(std::move(peer)),
        wake_(executor()),
        tasks_changed_(executor()),
        watchdog_(executor()) {}

  ~Http2Session() {
    if (session_) nghttp2_session_del(session_);
  }

  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  asio::awaitable<void> run(std::string received, std::function<void(UpgradedControl)> publish) {
    // A forced close cancels what this task awaits; it must still wait for its helpers to end.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto self = this->shared_from_this();
    if (!start()) {
      close_now();
      co_return;
    }
    std::weak_ptr<Http2Session> weak = self;
    publish(UpgradedControl{[weak] {
                              if (auto session = weak.lock()) session->go_away();
                            },
                            [weak] {
                              if (auto session = weak.lock()) session->close_now();
                            }});
    idle_since_ = SteadyClock::now();
    writer_running_ = true;
    asio::co_spawn(
        executor(), [self] { return self->write_loop(); }, asio::detached);
    asio::co_spawn(
        executor(), [self] { return self->watch(); }, asio::detached);
    if (received.empty() || consume(received.data(), received.size())) co_await read_loop();
    reading_ = false;
    wake();
    while (writer_running_ || handlers_ > 0) {
      tasks_changed_.expires_at(SteadyClock::time_point::max());
      co_await tasks_changed_.async_wait(use_tuple);
    }
    finished_ = true;
    watchdog_.cancel();
    co_await close_gracefully();
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }
  asio::any_io_executor executor() { return beast::get_lowest_layer(stream_).get_executor(); }
  const HttpServerOptions& options() const { return core_->options; }

  bool start() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
    const int created = nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) return false;
    const auto header_list = static_cast<std::uint32_t>(std::min<std::size_t>(options().header_limit, UINT32_MAX));
    const std::array<nghttp2_settings_entry, 2> settings{{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, options().http2_max_streams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, header_list},
    }};
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) == 0;
  }

  // ---- transport ---------------------------------------------------------------------------

  asio::awaitable<void> read_loop() {
    std::array<char, kReadChunk> buffer;
    while (!closed_) {
      auto [ec, n] = co_await stream_.async_read_some(asio::buffer(buffer), use_tuple);
      if (ec) {
        // The client's end of stream still lets running handlers answer; anything else is fatal.
        if (ec != asio::error::eof && ec != asio::ssl::error::stream_truncated) close_now();
        break;
      }
      if (!consume(buffer.data(), n)) break;
      if (!nghttp2_session_want_read(session_)) break;
    }
  }

  bool consume(const char* data, std::size_t size) {
    const auto used = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(data), size);
    if (used < 0) {
      close_now();  // a fatal session error (a bad preface, a flood): nothing more can be said
      return false;
    }
    wake();
    return true;
  }

  asio::awaitable<void> write_loop() {
    std::string out;
    while (!closed_) {
      out.clear();
      while (out.size() < kWriteBatch) {
        const uint8_t* data = nullptr;
        const auto n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) {
          close_now();
          break;
        }
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      if (closed_) break;
      if (!out.empty()) {
        writing_ = true;
        write_started_ = SteadyClock::now();
        note_deadline(write_started_ + options().io_timeout);
        auto [ec, written] = co_await asio::async_write(stream_, asio::buffer(out), use_tuple);
        writing_ = false;
        if (ec) close_now();
        if (streams_.empty()) {  // the idle time starts once the last answer is out
          idle_since_ = SteadyClock::now();
          note_deadline(idle_since_ + options().idle_timeout);
        }
        continue;
      }
      if (session_over()) break;
      wake_.expires_at(SteadyClock::time_point::max());
      co_await wake_.async_wait(use_tuple);
    }
    writer_running_ = false;
    if (reading_ && !closed_) {
      error_code ignored;
      lowest().socket().cancel(ignored);  // the reader waits for bytes that no longer matter
    }
    tasks_changed_.cancel();
  }

  // Nothing more will be sent: the session has ended (GOAWAY exchanged and no stream left, or a
  // connection error), or the client stopped sending and no handler is left to answer.
  bool session_over() const {
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) return true;
    return !reading_ && handlers_ == 0;
  }

  void wake() { wake_.cancel(); }

  asio::awaitable<void> close_gracefully() {
    if (closed_) co_return;
    if constexpr (is_tls_stream<Stream>) {
      lowest().expires_after(std::chrono::seconds(2));
      co_await stream_.async_shutdown(use_tuple);
    }
    error_code ignored;
    lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    closed_ = true;
    lowest().close();
  }

  // Closes the transport and cancels every running handler.
  void close_now() {
    if (closed_) return;
    closed_ = true;
    lowest().close();
    for (auto& [id, stream] : streams_) {
      if (stream->handler_running) stream->cancel->emit(asio::cancellation_type::terminal);
    }
    wake();
    tasks_changed_.cancel();
    watchdog_.cancel();
  }

  // Graceful shutdown: streams already started finish, then the session ends.
  void go_away() {
    if (closed_ || going_away_) return;
    going_away_ = true;
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                          NGHTTP2_NO_ERROR, nullptr, 0);
    wake();
  }

  // ---- timeouts ----------------------------------------------------------------------------

  // One timer for the connection: a stalled write closes it, a stalled request body resets its
  // stream, and a connection without streams for the idle timeout is sent a GOAWAY.
  asio::awaitable<void> watch() {
    auto self = this->shared_from_this();
    while (!finished_ && !closed_) {
      armed_ = next_deadline();
      watchdog_.expires_at(armed_);
      co_await watchdog_.async_wait(use_tuple);
      if (finished_ || closed_) break;
      on_deadline(SteadyClock::now());
    }
  }

  SteadyClock::time_point next_deadline() const {
    auto at = SteadyClock::time_point::max();
    if (writing_) at = std::min(at, write_started_ + options().io_timeout);
    for (const auto& [id, stream] : streams_) {
      if (!stream->dispatched || stream->discarding) at = std::min(at, stream->last_progress + options().io_timeout);
    }
    if (streams_.empty() && !writing_ && !going_away_) at = std::min(at, idle_since_ + options().idle_timeout);
    return at;
  }

  void on_deadline(SteadyClock::time_point now) {
    if (writing_ && write_started_ + options().io_timeout <= now) {
      close_now();
      return;
    }
    for (auto& [id, stream] : streams_) {
      if (stream->last_progress + options().io_timeout > now) continue;
      if (!stream->dispatched) {
        stream->dispatched = true;
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
      } else if (stream->discarding) {
        stop_discarding(id, *stream);
      }
    }
    if (streams_.empty() && !writing_ && idle_since_ + options().idle_timeout <= now) go_away();
    wake();
  }

  // Re-arms the watchdog when a new deadline comes before the one it waits for.
  void note_deadline(SteadyClock::time_point at) {
    if (at < armed_) watchdog_.cancel();
  }

  // ---- requests and responses --------------------------------------------------------------

  StreamState* find(std::int32_t id) {
    const auto found = streams_.find(id);
    return found == streams_.end() ? nullptr : found->second.get();
  }

  void begin_stream(std::int32_t id) {
    // Handlers of reset streams may still be finishing: bound them too.
    if (handlers_ >= 2 * static_cast<std::size_t>(options().http2_max_streams)) {
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
      return;
    }
    auto stream = std::make_unique<StreamState>();
    stream->request.peer = peer_;
    stream->request.version = 20;
    stream->request.method.clear();
    stream->request.target.clear();
    stream->last_progress = SteadyClock::now();
    note_deadline(stream->last_progress + options().io_timeout);
    streams_.emplace(id, std::move(stream));
  }

  void add_header(StreamState& stream, std::string_view name, std::string_view value, bool trailer) {
    stream.header_bytes += name.size() + value.size() + 32;  // as SETTINGS_MAX_HEADER_LIST_SIZE counts
    if (stream.header_bytes > options().header_limit) stream.header_too_large = true;
    if (stream.header_too_large || trailer) return;  // trailers are not handed to handlers
    HttpRequest& request = stream.request;
    if (name == ":method") {
      request.method = value;
      stream.head = value == "HEAD";
    } else if (name == ":path") {
      request.target = value;
    } else if (name == ":authority") {
      stream.authority = value;
    } else if (name.starts_with(':')) {
      // :scheme needs nothing; nghttp2 refuses unknown pseudo-headers itself.
    } else if (name == "cookie") {
      stream.cookies.emplace_back(value);
    } else {
      request.headers.add(std::string(name), std::string(value));
    }
  }

  // The request's header block is complete: refuse it here when it cannot be served.
  void headers_complete(std::int32_t id, StreamState& stream) {
    if (stream.header_too_large) {
      answer_early(id, stream, HttpResponse::text(431, ""));
      return;
    }
    if (auto declared = stream.request.headers.get("content-length")) {
      const std::optional<std::uint64_t> length = parse_content_length(*declared);
      if (length && *length > options().body_limit) {
        answer_early(id, stream, HttpResponse::text(413, "length limit exceeded"));
        return;
      }
    }
    if (const auto& budget = options().body_budget) {
      // The streams of one connection are one holder, unless the request names its own.
      std::string holder = options().body_holder ? options().body_holder(stream.request) : std::string();
      if (holder.empty()) holder = "connection " + std::to_string(reinterpret_cast<std::uintptr_t>(this));
      stream.body_bytes = std::make_unique<ByteLease>(budget.get());
      stream.body_bytes->charge_to(std::move(holder));
    }
  }

  void add_body(std::int32_t id, StreamState& stream, const uint8_t* data, std::size_t size) {
    stream.last_progress = SteadyClock::now();
    if (stream.discarding) {
      stream.discarded += size;
      if (stream.discarded > kDiscardLimit) stop_discarding(id, stream);
      return;
    }
    if (stream.dispatched) return;
    if (stream.request.body.size() + size > options().body_limit) {
      stream.request.body.clear();
      stream.request.body_too_large = true;
      stream.discarding = true;
      dispatch(id, stream);
      return;
    }
    if (stream.body_bytes && !stream.body_bytes->grow_to(stream.request.body.size() + size)) {
      const bool by_share = stream.body_bytes->refused_by_share();
      std::string().swap(stream.request.body);
      stream.body_bytes->release();
      HttpResponse refusal =
          HttpResponse::text(503, by_share ? "the server is reading too many request bodies of this caller at once"
                                           : "the server is reading too many request bodies at once");
      refusal.headers.set("retry-after", "1");
      answer_early(id, stream, std::move(refusal));
      return;
    }
    stream.request.body.append(reinterpret_cast<const char*>(data), size);
  }

  void dispatch(std::int32_t id, StreamState& stream) {
    stream.dispatched = true;
    stream.handler_running = true;
    HttpRequest& request = stream.request;
    if (!stream.cookies.empty()) {
      std::string joined;
      for (const auto& cookie : stream.cookies) joined += (joined.empty() ? "" : "; ") + cookie;
      request.headers.add("cookie", std::move(joined));
    }
    if (!stream.authority.empty() && !request.headers.contains("host")) request.headers.add("host", stream.authority);
    if (request.method == "CONNECT") request.target = stream.authority;
    stream.cancel = std::make_shared<asio::cancellation_signal>();
    ++handlers_;
    auto self = this->shared_from_this();
    auto cancel = stream.cancel;  // kept alive until the task has ended
    asio::co_spawn(executor(), call_handler(core_->handler, std::move(request)),
                   asio::bind_cancellation_slot(
                       cancel->slot(), [self, id, cancel](std::exception_ptr error, HttpResponse response) {
                         self->handler_done(id, error ? HttpResponse{.status = 500} : std::move(response));
                       }));
  }

  void handler_done(std::int32_t id, HttpResponse response) {
    --handlers_;
    tasks_changed_.cancel();
    StreamState* stream = find(id);
    if (stream) stream->handler_running = false;
    if (stream && !closed_) respond(id, *stream, std::move(response));
    wake();
  }

  void answer_early(std::int32_t id, StreamState& stream, HttpResponse response) {
    stream.dispatched = true;
    stream.discarding = true;
    respond(id, stream, std::move(response));
  }

  // Enough of an unwanted body: ask the client to stop sending, once the answer is out
  // (RFC 9113, section 8.1: a reset with NO_ERROR after a complete response).
  void stop_discarding(std::int32_t id, StreamState& stream) {
    stream.discarding = false;
    if (stream.response_done) {
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
    } else {
      stream.reset_after_response = true;
    }
  }

  void respond(std::int32_t id, StreamState& stream, HttpResponse response) {
    if (response.upgrade) response = HttpResponse::text(400, "expected a WebSocket upgrade request");
    if (response.status < 200 || response.status > 999 || response.headers.first_invalid())
      response = HttpResponse{.status = 500};
    const int status = response.status;
    const bool bodiless_status = status == 204 || status == 304;
    std::vector<std::pair<std::string, std::string>> fields;
    fields.reserve(response.headers.size() + 2);
    fields.emplace_back(":status", std::to_string(status));
    for (const auto& [name, value] : response.headers.fields()) {
      if (!is_http2_forbidden_header(name)) fields.emplace_back(lowercase(name), value);
    }
    if (!bodiless_status) fields.emplace_back("content-length", std::to_string(response.body.size()));
    std::vector<nghttp2_nv> nva;
    nva.reserve(fields.size());
    for (const auto& [name, value] : fields) nva.push_back(field(name, value));

    stream.response_body = (stream.head || bodiless_status) ? std::string() : std::move(response.body);
    stream.held_until_sent = std::move(response.held_until_sent);
    stream.response_sent = 0;
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = read_body;
    const int submitted = nghttp2_submit_response(session_, id, nva.data(), nva.size(),
                                                  stream.response_body.empty() ? nullptr : &provider);
    if (submitted != 0) nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    wake();
  }

  void stream_closed(std::int32_t id) {
    const auto found = streams_.find(id);
    if (found == streams_.end()) return;
    // The client reset it or the connection ended: a handler still running is no longer awaited.
    if (found->second->handler_running) found->second->cancel->emit(asio::cancellation_type::terminal);
    streams_.erase(found);
    if (streams_.empty()) {
      idle_since_ = SteadyClock::now();
      note_deadline(idle_since_ + options().idle_timeout);
    }
  }

  void frame_sent(const nghttp2_frame& frame) {
    if ((frame.hd.type != NGHTTP2_DATA && frame.hd.type != NGHTTP2_HEADERS) ||
        !(frame.hd.flags & NGHTTP2_FLAG_END_STREAM))
      return;
    StreamState* stream = find(frame.hd.stream_id);
    if (!stream) return;
    stream->response_done = true;
    if (stream->reset_after_response && !nghttp2_session_get_stream_remote_close(session_, frame.hd.stream_id)) {
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, frame.hd.stream_id, NGHTTP2_NO_ERROR);
    }
  }

  // ---- nghttp2 callbacks -------------------------------------------------------------------

  static Http2Session& of(void* user_data) { return *static_cast<Http2Session*>(user_data); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      of(user_data).begin_stream(frame->hd.stream_id);
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_length,
                       const uint8_t* value, size_t value_length, uint8_t, void* user_data) {
    auto& self = of(user_data);
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    if (StreamState* stream = self.find(frame->hd.stream_id)) {
      self.add_header(*stream, std::string_view(reinterpret_cast<const char*>(name), name_length),
                      std::string_view(reinterpret_cast<const char*>(value), value_length),
                      frame->headers.cat != NGHTTP2_HCAT_REQUEST);
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto& self = of(user_data);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    StreamState* stream = self.find(frame->hd.stream_id);
    if (!stream) return 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      self.headers_complete(frame->hd.stream_id, *stream);
    }
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) && !stream->dispatched) self.dispatch(frame->hd.stream_id, *stream);
    return 0;
  }

  static int on_data_chunk_recv(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t length,
                                void* user_data) {
    auto& self = of(user_data);
    if (StreamState* stream = self.find(stream_id)) self.add_body(stream_id, *stream, data, length);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user_data) {
    of(user_data).stream_closed(stream_id);
    return 0;
  }

  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    of(user_data).frame_sent(*frame);
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t* flags,
                           nghttp2_data_source* source, void*) {
    auto& stream = *static_cast<StreamState*>(source->ptr);
    const std::size_t n = std::min(length, stream.response_body.size() - stream.response_sent);
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a body chunk, not a string
    std::memcpy(buffer, stream.response_body.data() + stream.response_sent, n);
    stream.response_sent += n;
    if (stream.response_sent == stream.response_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  std::shared_ptr<ServerCore> core_;
  Stream stream_;
  SocketAddress peer_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::unique_ptr<StreamState>> streams_;
  std::size_t handlers_ = 0;  // handler tasks not yet ended, those of closed streams included

  asio::steady_timer wake_;           // the writer waits on it for something to send
  asio::steady_timer tasks_changed_;  // run() waits on it for the writer and the handlers to end
  asio::steady_timer watchdog_;
  SteadyClock::time_point armed_ = SteadyClock::time_point::max();
  SteadyClock::time_point idle_since_;
  SteadyClock::time_point write_started_;

  bool reading_ = true;
  bool writing_ = false;
  bool writer_running_ = false;
  bool going_away_ = false;
  bool closed_ = false;
  bool finished_ = false;
};

}  // namespace

template <class Stream>
asio::awaitable<void> serve_http2(std::shared_ptr<ServerCore> core, Stream stream, std::string received,
                                  SocketAddress peer, std::function<void(UpgradedControl)> publish) {
  auto session = std::make_shared<Http2Session<Stream>>(std::move(core), std::move(stream), std::move(peer));
  // NOLINTNEXTLINE(bugprone-use-after-move): clang-tidy 14 reads the coroutine frame's own copies of the parameters as uses after the move
  co_await session->run(std::move(received), std::move(publish));
}

template asio::awaitable<void> serve_http2<PlainStream>(std::shared_ptr<ServerCore>, PlainStream, std::string,
                                                        SocketAddress, std::function<void(UpgradedControl)>);
template asio::awaitable<void> serve_http2<TlsStream>(std::shared_ptr<ServerCore>, TlsStream, std::string,
                                                      SocketAddress, std::function<void(UpgradedControl)>);

}  // namespace wexo::net::detail
