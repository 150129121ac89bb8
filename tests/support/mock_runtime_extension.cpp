/*
 * Runs a small blocking HTTP/1.1 server: an acceptor thread polls the listener and gives each
 * accepted socket to a detached thread, which reads requests, takes a reply for each and writes it
 * out. The threads and the owning object share one State, whose mutex guards the script, the
 * recorded requests, the counters and the set of open sockets. One condition variable wakes
 * waiting tests, delayed replies and the destructor. Destruction sets the stop flag, shuts the
 * open sockets down, joins the acceptor and then waits for the count of active connections to
 * reach zero.
 */
#include "tests/support/mock_runtime_extension.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <set>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace wexo::testing {
namespace {

// Checked before each further read, so the buffer can pass this by up to one chunk. Going over
// either limit ends the connection without a reply.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

// For these statuses no Content-Length is sent, unless the reply declares a length explicitly.
bool bodiless(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// The bytes of one connection, plain or TLS; blocking.
struct Link {
  int fd = -1;
  SSL* ssl = nullptr;

  // Both branches return a positive byte count or a value of zero or less for end and error, so
  // callers need only test `n <= 0`.
  long read(char* into, std::size_t size) {
    if (ssl) return SSL_read(ssl, into, static_cast<int>(size));
    return ::recv(fd, into, size, 0);
  }
  // A send may take only part of the bytes: if 60 of 100 are accepted, the loop goes round again
  // with the remaining 40.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a plain send to a closed peer into an error return. SSL_write has no
      // such flag, which is why the constructor ignores SIGPIPE when TLS is on.
      const long n = ssl ? SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()))
                         : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
};

// The caller owns the returned context. Failures after its creation are gathered in `ok`, so the
// buffers and the key are released before the throw.
SSL_CTX* server_context(const ExtensionTls& tls) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context) throw std::runtime_error("mock extension: no TLS context");
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  BIO* chain = BIO_new_mem_buf(tls.certificate_chain_pem.data(), static_cast<int>(tls.certificate_chain_pem.size()));
  X509* leaf = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr);
  bool ok = leaf && SSL_CTX_use_certificate(context, leaf) == 1;
  X509_free(leaf);
  // The first certificate became the leaf; the others are added in file order until the reader
  // finds no more.
  while (ok) {
    X509* next = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr);
    if (!next) break;
    // add0 passes ownership to the context, so `next` is not freed here. SSL_CTX_use_certificate
    // takes its own reference instead, hence the X509_free of the leaf.
    ok = SSL_CTX_add0_chain_cert(context, next) == 1;
  }
  BIO_free(chain);
  BIO* key_text = BIO_new_mem_buf(tls.private_key_pem.data(), static_cast<int>(tls.private_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_text, nullptr, nullptr, nullptr);
  ok = ok && key && SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
  EVP_PKEY_free(key);
  BIO_free(key_text);
  // Reading past the last certificate leaves an entry in this thread's OpenSSL error queue, which
  // could distort the result of a later TLS call.
  ERR_clear_error();
  if (!ok) {
    SSL_CTX_free(context);
    throw std::runtime_error("mock extension: the TLS identity was refused");
  }
  return context;
}

}  // namespace

// Held through shared_ptr by the mock, the acceptor and each connection thread, so the mutex and
// condition variable outlive a detached thread that is still releasing its lock as the mock goes
// away.
struct MockRuntimeExtension::State {
  mutable std::mutex mutex;
  // Waiters with different conditions share this variable, so changes use notify_all; notify_one
  // could wake the wrong one.
  mutable std::condition_variable changed;
  bool stopping = false;
  int listener = -1;
  SSL_CTX* tls = nullptr;
  std::deque<ExtensionReply> script;
  ExtensionReply fallback;
  std::vector<ExtensionRequest> recorded;
  std::size_t held_closed = 0;
  std::size_t accepted = 0;
  std::set<int> open;
  std::size_t active = 0;

  ~State() {
    if (tls) SSL_CTX_free(tls);
    if (listener >= 0) ::close(listener);
  }

  // Recording and choosing happen under one lock, so requests are recorded in the order they take
  // scripted replies, even across connections. The request is visible before its reply's delay
  // begins. The fallback is copied and so never used up.
  ExtensionReply take(ExtensionRequest request) {
    std::lock_guard lock(mutex);
    recorded.push_back(std::move(request));
    changed.notify_all();
    if (script.empty()) return fallback;
    ExtensionReply reply = std::move(script.front());
    script.pop_front();
    return reply;
  }

  // False when the mock stops first.
  bool pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value: true means the mock is stopping, false that the full
    // delay passed.
    return !changed.wait_for(lock, delay, [this] { return stopping; });
  }

  // Leaves `fd` open on return; the connection thread closes it under the lock. SSL_free does not
  // close it either, since SSL_set_fd does not hand over ownership.
  void serve(int fd) {
    Link link{fd, nullptr};
    if (tls) {
      link.ssl = SSL_new(tls);
      if (!link.ssl || SSL_set_fd(link.ssl, fd) != 1 || SSL_accept(link.ssl) != 1) {
        SSL_free(link.ssl);  // a refused handshake still owns its connection object
        ERR_clear_error();
        return;
      }
    }
    exchange(link);
    if (link.ssl) {
      SSL_free(link.ssl);
      ERR_clear_error();
    }
  }

  // Requests and replies until the client closes, a reply is held, or the mock stops.
  void exchange(Link& link) {
    // Outlives a single request: bytes read beyond one request are the start of the next.
    std::string buffer;
    char chunk[16384];
    for (;;) {
      std::size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHead) return;
        const long n = link.read(chunk, sizeof chunk);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      ExtensionRequest request;
      std::string_view head(buffer.data(), head_end);
      const auto line_end = head.find("\r\n");
      const std::string_view request_line = head.substr(0, line_end);
      // For "POST /rpc HTTP/1.1" the spaces are at 4 and 9, so the method is the first 4
      // characters and the target the 4 from position 5.
      const auto first_space = request_line.find(' ');
      const auto second_space = request_line.find(' ', first_space + 1);
      if (first_space == std::string_view::npos || second_space == std::string_view::npos) return;
      request.method = std::string(request_line.substr(0, first_space));
      request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
      std::size_t length = 0;
      bool close_after = false;
      std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
      while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        const auto colon = field.find(':');
        if (colon == std::string_view::npos) return;
        std::string name(field.substr(0, colon));
        std::string_view value = field.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (net::equals_ignore_case(name, "content-length")) {
          // The whole value must be a number: "12x", an empty value or one too large for size_t
          // ends the connection. Without this field the length stays 0.
          const auto parsed = std::from_chars(value.data(), value.data() + value.size(), length);
          if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size()) return;
        }
        if (net::equals_ignore_case(name, "connection") && net::equals_ignore_case(value, "close")) close_after = true;
        request.headers.add(std::move(name), std::string(value));
      }
      if (length > kMaxBody) return;
      // With head_end 100 and length 20, the body starts at 104, reading goes on until 124 bytes
      // are there, and those 124 are then erased.
      const std::size_t body_start = head_end + 4;
      while (buffer.size() < body_start + length) {
        const long n = link.read(chunk, sizeof chunk);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      request.body = buffer.substr(body_start, length);
      buffer.erase(0, body_start + length);

      const ExtensionReply reply = take(std::move(request));
      if (reply.delay.count() > 0 && !pause(reply.delay)) return;
      std::string out =
          "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reason_phrase(reply.status)) + "\r\n";
      if (!reply.content_type.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
      if (reply.location) out += "Location: " + *reply.location + "\r\n";
      // With body "[]" and a declared length of 10, the client gets 2 bytes and waits for 8 more.
      const std::size_t declared = reply.declared_length.value_or(reply.body.size());
      if (!bodiless(reply.status) || reply.declared_length)
        out += "Content-Length: " + std::to_string(declared) + "\r\n";
      out += "\r\n";
      out += reply.body;
      if (!link.write(out)) return;
      if (declared > reply.body.size()) {
        // Held: nothing more is sent; the client is expected to give up on its own.
        while (link.read(chunk, sizeof chunk) > 0) {
        }
        std::lock_guard lock(mutex);
        // The read loop also ends when the destructor shuts the socket down, which must not count
        // as the client closing.
        if (!stopping) ++held_closed;
        changed.notify_all();
        return;
      }
      if (close_after) return;
    }
  }
};

MockRuntimeExtension::MockRuntimeExtension(std::optional<ExtensionTls> tls) : state_(std::make_shared<State>()) {
  if (tls) {
    std::signal(SIGPIPE, SIG_IGN);  // a TLS write to a closed peer must fail, not end the test program
    state_->tls = server_context(*tls);
    tls_ = true;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the kernel picks a free one; getsockname then writes it back into
  // `address`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 256) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (listener >= 0) ::close(listener);
    throw std::runtime_error("mock extension could not listen");
  }
  state_->listener = listener;
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([state = state_] {
    for (;;) {
      pollfd waiting{state->listener, POLLIN, 0};
      // The 50 ms timeout bounds how long the acceptor takes to notice `stopping` when no client
      // connects.
      const int ready = ::poll(&waiting, 1, 50);
      {
        std::lock_guard lock(state->mutex);
        if (state->stopping) return;
      }
      if (ready <= 0) continue;
      const int fd = ::accept4(state->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        // Counted before the thread starts, so once the acceptor is joined `active` already covers
        // every connection thread.
        std::lock_guard lock(state->mutex);
        ++state->accepted;
        ++state->active;
        state->open.insert(fd);
      }
      std::thread([state, fd] {
        state->serve(fd);
        std::lock_guard lock(state->mutex);
        // Erasing and closing under one lock keeps the destructor from shutting down a descriptor
        // number that has since been reused.
        state->open.erase(fd);
        ::close(fd);
        --state->active;
        state->changed.notify_all();
      }).detach();
    }
  });
}

MockRuntimeExtension::~MockRuntimeExtension() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->changed.notify_all();
  // shutdown wakes a thread blocked in a read, while the descriptor stays that thread's to close.
  for (const int fd : state_->open) ::shutdown(fd, SHUT_RDWR);
  // The acceptor and the connection threads need this mutex to finish, so joining with it held
  // would deadlock.
  lock.unlock();
  acceptor_.join();
  lock.lock();
  state_->changed.wait(lock, [this] { return state_->active == 0; });
}

std::string MockRuntimeExtension::base_url(std::string_view host) const {
  return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_) + "/";
}

void MockRuntimeExtension::script(ExtensionReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->script.push_back(std::move(reply));
}

void MockRuntimeExtension::set_default(ExtensionReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(reply);
}

std::vector<ExtensionRequest> MockRuntimeExtension::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

// `count` is a total since construction, not since the last call.
bool MockRuntimeExtension::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->recorded.size() >= count; });
}

std::size_t MockRuntimeExtension::closed_while_held() const {
  std::lock_guard lock(state_->mutex);
  return state_->held_closed;
}

bool MockRuntimeExtension::wait_for_closed_while_held(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->held_closed >= count; });
}

std::size_t MockRuntimeExtension::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

}  // namespace wexo::testing
