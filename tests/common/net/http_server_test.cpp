// HttpServer over plain TCP: requests reach handlers as plain values, keep-alive, limits, the
// peer's address, the error answers of the transport, the bytes of a response head and the
// idle and io timeouts.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "common/async/io_runtime.hpp"

#include "common/net/http_client.hpp"
#include "common/net/http_server.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/running_server.hpp"

namespace wexo::net {
namespace http_server_test {

namespace asio = boost::asio;
using wexo::testing::RawConnection;
using wexo::testing::start_server;
using wexo::testing::TestIo;

// Answers with a description of what the handler saw.
asio::awaitable<HttpResponse> describe(HttpRequest request) {
  std::string text = request.method + " " + request.target + " body=" + request.body +
                     " peer=" + request.peer.to_string() + " too_large=" + (request.body_too_large ? "yes" : "no");
  // The lookup is in lower case while the test sends "X-Test", so this also checks that header
  // names match in any letter case. The field comes last so that requests without it still end at
  // the too_large mark.
  if (auto value = request.headers.get("x-test")) text += " x-test=" + std::string(*value);
  co_return HttpResponse::text(200, text);
}

// The port of the client's end of the connection. Over loopback nothing rewrites addresses, so it
// is the same port the server sees as its peer. The socket call stores it in network byte order,
// hence ntohs.
std::uint16_t local_port(const RawConnection& connection) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(connection.fd(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// The one test here that goes through HttpClient instead of raw bytes, so it covers both ends:
// method, target with its query, header and body leave the client and come back in the text of
// describe.
TEST(HttpServer, HandsRequestsToTheHandlerAsPlainValues) {
  TestIo io;
  auto running = start_server(io, describe);
  HttpClient client(io.executor());
  HttpClientRequest request;
  request.method = "POST";
  request.url = running.url("/v1/echo?x=1");
  request.headers.add("X-Test", "yes");
  request.body = "hello";
  auto response = io.run(client.send(request));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->headers.get("content-type"), "text/plain; charset=utf-8");
  // The client's port is picked by the system and not known here, so the comparison stops at the
  // colon after the address.
  EXPECT_TRUE(response->body.starts_with("POST /v1/echo?x=1 body=hello peer=127.0.0.1:")) << response->body;
  EXPECT_NE(response->body.find("x-test=yes"), std::string::npos);
}

TEST(HttpServer, KeepsConnectionsAliveAndGivesThePeerAddress) {
  TestIo io;
  auto running = start_server(io, describe);
  auto connection = RawConnection::connect(running.port());
  // Taken once, before the first request: the port stays the same for the life of the socket, so
  // all three answers must name it.
  const std::string expected_peer = "peer=127.0.0.1:" + std::to_string(local_port(connection));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(connection.send_all("GET /n" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    const auto reply = connection.read_until("too_large=no");
    // Checking the start of each reply also shows that the one before was read to its end:
    // leftover bytes would stand before the status line.
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_NE(reply.find("GET /n" + std::to_string(i)), std::string::npos) << reply;
    EXPECT_NE(reply.find(expected_peer), std::string::npos) << reply;
  }
  // The client's end is still open here, so a count of one means that the three requests shared a
  // connection and that no earlier one lingers.
  EXPECT_EQ(running.server.open_connections(), 1u);
}

// Accepted connections go to the connection executors in turn and stay there: each request's
// handler runs on its connection's context.
TEST(HttpServer, SpreadsConnectionsOverItsConnectionExecutorsInTurn) {
  // Two contexts, each run by its own thread, so that the thread a handler runs on tells which
  // context it belongs to.
  async::IoRuntime io(2, async::IoModel::context_per_thread);
  io.start();
  const std::vector<asio::any_io_executor> executors = io.executors();
  // The captures of a coroutine lambda live in the lambda object and not in the coroutine's frame,
  // so the handler object must outlive the calls it started. The executors are captured by value
  // and so do not hang on the local vector.
  auto handler = [executors](HttpRequest) -> asio::awaitable<HttpResponse> {
    std::string where = "none";
    for (std::size_t i = 0; i < executors.size(); ++i) {
      // target() yields a pointer only when the wrapped executor has exactly this type; that holds
      // because the runtime hands out io_context executors. running_in_this_thread() is true just
      // for the context whose thread is running the handler, so the index found is that of the
      // connection's context. The ";" in the answer marks its end.
      if (executors[i].target<asio::io_context::executor_type>()->running_in_this_thread()) where = std::to_string(i);
    }
    co_return HttpResponse::text(200, "context=" + where + ";");
  };
  HttpServerOptions options;
  options.connection_executors = executors;
  // Port 0 lets the system pick a free port; the real one is read back through local_address()
  // when the clients connect.
  auto bound = HttpServer::bind(io.executor(), SocketAddress{"127.0.0.1", 0}, handler, options);
  ASSERT_TRUE(bound) << bound.error().message;
  auto server = std::make_shared<HttpServer>(std::move(bound).value());
  // serve() runs on the runtime's threads while this thread plays the clients. The future becomes
  // ready when serve() has returned, which is how the end of the shutdown is seen below.
  auto served = asio::co_spawn(io.executor(), server->serve(), asio::use_future);
  std::vector<RawConnection> connections;
  for (int i = 0; i < 4; ++i) connections.push_back(RawConnection::connect(server->local_address().port));
  // With two contexts, connections 0 and 2 must report context 0, and 1 and 3 context 1. The
  // second round shows that a connection stays where it was put: handing out by request would also
  // have to keep this pattern by chance.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < connections.size(); ++i) {
      ASSERT_TRUE(connections[i].send_all("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
      const auto reply = connections[i].read_until(";");
      EXPECT_NE(reply.find("context=" + std::to_string(i % 2) + ";"), std::string::npos) << i << ": " << reply;
    }
  }
  connections.clear();
  server->shutdown();
  // The bounded wait turns a serve() that does not end into a failed test instead of one that
  // hangs in get().
  ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(served.get());
}

// Each case sends one complete byte string to a server of its own, then compares the status line,
// whether the connection closes and whether the handler ran at all.
TEST(HttpServer, AnswersTransportFaultsItself) {
  HttpServerOptions options;
  options.header_limit = 1024;
  options.body_limit = 16;
  // A case that leaves the connection open must give a body, since that text is then what
  // read_until waits for. closes is true by default because most faults leave the position in the
  // byte stream unusable for a next request.
  struct Case {
    std::string name;
    std::string request;
    std::string status_line;
    std::string body;  // expected to be contained, when not empty
    bool handler_runs;
    bool closes = true;
  };
  // The limits above are 1024 bytes of head and 16 of body. Chunk sizes are hexadecimal, so "11"
  // announces 17 bytes, one over. A declared 17 is answered with 413 by the transport; the same
  // length found only while reading chunks reaches the handler with body_too_large set, and the
  // connection still closes. Exactly 16 bytes pass, so the limit is inclusive.
  const std::vector<Case> cases = {
      {"header over the limit", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "", false},
      {"declared body over the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large", "length limit exceeded", false},
      {"undeclared body over the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n11\r\n" + std::string(17, 'b') +
           "\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK", "too_large=yes", true},
      {"body at the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'c'),
       "HTTP/1.1 200 OK", "body=" + std::string(16, 'c'), true, false},
      {"malformed request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request", "", false},
      // A coding the server cannot decode leaves the body's length unknown: its bytes must never be
      // read as a request of their own.
      {"unknown transfer coding",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", "", false},
      {"chunked not the last coding",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", "", false},
      {"a coding before chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: GZIP ,chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", "", false},
      {"chunked in any letter case",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", "HTTP/1.1 200 OK",
       "body=ok", true, false},
      {"malformed chunk size",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "", false},
      {"chunk longer than its size",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "", false},
      // A line ended by a bare LF is malformed; it must be answered, not left waiting for a CRLF.
      {"chunk-size lines ended by a bare LF",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\nhello\n0\n\n", "HTTP/1.1 400 Bad Request",
       "", false},
      {"the last chunk ended by a bare LF",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\n\n",
       "HTTP/1.1 400 Bad Request", "", false},
      {"a head whose lines end in bare LFs", "GET / HTTP/1.1\nHost: x\n\n", "HTTP/1.1 400 Bad Request", "", false},
      {"an LF inside chunk data",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhe\nlo\r\n0\r\n\r\n", "HTTP/1.1 200 OK",
       "body=he\nlo", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order of these locals matters: they are destroyed in reverse, so the server goes first,
    // then the counter its handler refers to, then the io that ran it.
    TestIo io;
    // Atomic because the handler runs on another thread while this one blocks on the socket. It is
    // made anew for each case, so it starts at zero.
    std::atomic<int> calls{0};
    auto running = start_server(
        io,
        [&calls](HttpRequest request) {
          ++calls;
          // This lambda is not a coroutine: it counts at once and returns the awaitable of
          // describe. The request is moved into that coroutine's by-value parameter, so nothing
          // refers to the lambda's own argument once it has returned.
          return describe(std::move(request));
        },
        options);
    auto connection = RawConnection::connect(running.port());
    ASSERT_TRUE(connection.send_all(c.request));
    std::string reply;
    // For a closing connection the whole stream is collected up to its end, so extra answers would
    // show in the reply. For one kept open there is no end to wait for, so reading stops at the
    // expected body.
    if (c.closes) {
      EXPECT_TRUE(connection.wait_closed(std::chrono::seconds(5), &reply)) << "the connection must close";
    } else {
      reply = connection.read_until(c.body);
    }
    EXPECT_TRUE(reply.starts_with(c.status_line + "\r\n")) << reply;
    if (!c.body.empty()) {
      EXPECT_NE(reply.find(c.body), std::string::npos) << reply;
    }
    // For the unknown transfer coding this is the real check: a count of zero means that the "GET
    // /smuggled" bytes after the head did not become a request.
    EXPECT_EQ(calls.load() > 0, c.handler_runs);
  }
}

// Two answers whose end is not found the usual way: the HTTP/1.0 one is followed by a close, and
// the HEAD one stops at its blank line in spite of the length it gives.
TEST(HttpServer, ClosesAfterAnHttp10RequestAndAnswersHeadWithoutABody) {
  TestIo io;
  auto running = start_server(
      io, [](HttpRequest) -> asio::awaitable<HttpResponse> { co_return HttpResponse::text(200, "twelve bytes"); });
  {
    auto connection = RawConnection::connect(running.port());
    ASSERT_TRUE(connection.send_all("GET / HTTP/1.0\r\n\r\n"));
    std::string reply;
    EXPECT_TRUE(connection.wait_closed(std::chrono::seconds(5), &reply));
    EXPECT_TRUE(reply.ends_with("twelve bytes")) << reply;
  }
  auto connection = RawConnection::connect(running.port());
  // Both requests go out in one write, so the answers follow each other directly and a body sent
  // for HEAD would stand between them.
  ASSERT_TRUE(connection.send_all("HEAD / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The text first appears in the answer to GET, if HEAD is answered rightly. A body after the
  // HEAD answer would end this read early, and no second status line would be found below.
  const auto reply = connection.read_until("twelve bytes");
  // The HEAD answer announces the length but carries no body: the next bytes are the GET's answer.
  const auto second = reply.find("HTTP/1.1 200 OK", 1);
  // The search started at offset 1 to step over the status line at offset 0, so what it finds is
  // the second answer.
  ASSERT_NE(second, std::string::npos) << reply;
  const auto head = reply.substr(0, second);
  // "twelve bytes" is 12 characters long: HEAD reports the length that the same GET would have.
  EXPECT_NE(head.find("Content-Length: 12\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
}

TEST(HttpServer, AnswersExpectContinueBeforeReadingTheBody) {
  TestIo io;
  auto running = start_server(io, describe);
  auto connection = RawConnection::connect(running.port());
  ASSERT_TRUE(connection.send_all("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  // Compared whole: the interim answer is a status line and a blank line with no fields. The body
  // is held back until it has come, so a server that waited for the body first would leave this
  // read without an answer.
  EXPECT_EQ(connection.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(connection.send_all("abc"));
  EXPECT_NE(connection.read_until("too_large=no").find("body=abc"), std::string::npos);
}

TEST(HttpServer, AHeadCheckRefusesARequestBeforeItsBodyIsRead) {
  TestIo io;
  std::atomic<int> handled{0};
  HttpServerOptions options;
  // The check is given the request as known from its head: method, target and peer are set and the
  // body is empty, which the answer text makes visible. nullopt lets the request go on; a response
  // is sent in place of the handler's.
  options.head_check = [](HttpRequest head) -> asio::awaitable<std::optional<HttpResponse>> {
    if (head.target != "/refused") co_return std::nullopt;
    co_return HttpResponse::text(403, "refused " + head.method + " body=" + head.body + " peer=" + head.peer.ip);
  };
  auto running = start_server(
      io,
      [&handled](HttpRequest request) -> asio::awaitable<HttpResponse> {
        ++handled;
        co_return co_await describe(std::move(request));
      },
      options);

  // No byte of the declared body is ever sent: the answer cannot wait for it.
  for (const std::string expect : {"", "Expect: 100-continue\r\n"}) {
    SCOPED_TRACE(expect);
    auto refused = RawConnection::connect(running.port());
    // The variable part is either empty or a full header line with its own CRLF; the last "\r\n"
    // is then the blank line that ends the head.
    ASSERT_TRUE(
        refused.send_all("POST /refused HTTP/1.1\r\nHost: x\r\nContent-Length: 26214401\r\n" + expect + "\r\n"));
    std::string answer;
    ASSERT_TRUE(refused.wait_closed(std::chrono::seconds(20), &answer)) << answer;
    // As this looks at the first bytes on the connection, it also shows for the Expect case that
    // no "100 Continue" went out before the refusal.
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with("refused POST body= peer=127.0.0.1")) << answer;
  }
  // A client that already sent part of its body still reads the whole answer.
  auto sending = RawConnection::connect(running.port());
  // 60,000 of the 100,000 declared bytes are sent, so the server has to refuse while body bytes
  // are still arriving.
  ASSERT_TRUE(sending.send_all("POST /refused HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
                               std::string(60000, 'b')));
  std::string answer;
  // TCP answers a close with unread input by a reset, which can destroy an answer the client has
  // not read yet. Getting the text complete here therefore depends on the server dealing with the
  // incoming bytes before it drops the connection.
  ASSERT_TRUE(sending.wait_closed(std::chrono::seconds(20), &answer)) << answer;
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("body= peer=127.0.0.1")) << answer;
  // Three requests were refused up to here, and none of them may have reached the handler.
  EXPECT_EQ(handled.load(), 0);

  // Passed on, the request is read whole; a request without a body is not checked at all.
  auto passed = RawConnection::connect(running.port());
  ASSERT_TRUE(passed.send_all("POST /passed HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"));
  EXPECT_NE(passed.read_until("too_large=no").find("POST /passed body=abc"), std::string::npos);
  // The target is the one the check refuses, on purpose: being served shows that the check was not
  // asked. It goes over the same connection, so the three body bytes before it must have been
  // taken exactly.
  ASSERT_TRUE(passed.send_all("GET /refused HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(passed.read_until("too_large=no").find("GET /refused body="), std::string::npos);
  // The POST and the GET on the last connection; the refused ones add nothing.
  EXPECT_EQ(handled.load(), 2);
}

TEST(HttpServer, AHeadFilterKeepsHeadsFromTheHeadCheck) {
  TestIo io;
  std::atomic<int> checked{0};
  HttpServerOptions options;
  // The check refuses whatever it is asked about, so an answer from the handler proves that the
  // filter kept the request away from it.
  options.head_check = [&checked](HttpRequest head) -> asio::awaitable<std::optional<HttpResponse>> {
    ++checked;
    co_return HttpResponse::text(403, "refused " + head.target);
  };
  // The filter returns the body length that may pass unchecked. With 0 a request with a body is
  // put to the check; with nullopt the check is not asked, whatever the length.
  options.head_filter = [](const HttpRequest& head) -> std::optional<std::size_t> {
    if (head.target == "/checked") return 0;
    return std::nullopt;
  };
  auto running = start_server(io, describe, options);

  auto refused = RawConnection::connect(running.port());
  // Just the head is sent. The 403 has to come from the declared length alone, since waiting for
  // the 100,000 bytes would end in no answer.
  ASSERT_TRUE(refused.send_all("POST /checked HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n"));
  std::string answer;
  ASSERT_TRUE(refused.wait_closed(std::chrono::seconds(20), &answer)) << answer;
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("refused /checked")) << answer;
  EXPECT_EQ(checked.load(), 1);

  // Kept back by the filter, a head goes on to the handler unchecked, its body read whole.
  auto passed = RawConnection::connect(running.port());
  ASSERT_TRUE(passed.send_all("POST /other HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"));
  EXPECT_NE(passed.read_until("too_large=no").find("POST /other body=abc"), std::string::npos);
  // Still 1: the second request, on a new connection, did not add a call.
  EXPECT_EQ(checked.load(), 1);
}

// A filter that lets a body of up to ten bytes go unchecked: the check is asked about a longer
// one only, at the head when its Content-Length says so and, chunked, once the eleventh byte is in;
// so one body has one answer, whatever its framing.
TEST(HttpServer, AHeadFilterLetsBodiesUpToItsLengthGoUncheckedInEitherFraming) {
  TestIo io;
  std::atomic<int> checked{0};
  HttpServerOptions options;
  options.head_check = [&checked](HttpRequest head) -> asio::awaitable<std::optional<HttpResponse>> {
    ++checked;
    co_return HttpResponse::text(403, "refused body=" + head.body);
  };
  // The same limit for all requests here, so the cases differ only in body length and framing.
  options.head_filter = [](const HttpRequest&) -> std::optional<std::size_t> { return 10; };
  auto running = start_server(io, describe, options);
  // Builds a chunked POST. The expect argument must be empty or a whole header line ending in
  // CRLF, because it is placed directly before the blank line.
  const auto chunked = [](const std::string& body, const std::string& expect) {
    std::string text = "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" + expect + "\r\n";
    // One byte per chunk makes the eleventh byte a chunk of its own, so the limit is crossed
    // between chunks. The std::string around the literal is needed: a literal plus a char would be
    // pointer arithmetic and not text.
    for (const char c : body) text += std::string("1\r\n") + c + "\r\n";  // a chunk per byte
    return text + "0\r\n\r\n";
  };
  struct Case {
    std::string name;
    std::string request;
    bool refused;
  };
  const std::string ten(10, 'a');
  const std::string eleven(11, 'a');
  // Ten and eleven bytes stand on the two sides of the limit, each in both framings. In the last
  // case "b" is hexadecimal for 11, so the limit is passed with the first chunk; the next
  // announces 0x1000, that is 4096 bytes, and delivers three, so the answer cannot wait for the
  // end of the body.
  const std::vector<Case> cases = {
      {"ten bytes declared", "POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n" + ten, false},
      {"ten bytes chunked", chunked(ten, ""), false},
      {"ten bytes chunked, 100-continue", chunked(ten, "Expect: 100-continue\r\n"), false},
      {"eleven bytes declared", "POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n" + eleven, true},
      {"eleven bytes chunked", chunked(eleven, ""), true},
      // Refused once past ten bytes, with the rest of the body never sent.
      {"past ten bytes, the rest unsent",
       "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string("b\r\n") + eleven +
           "\r\n1000\r\nabc",
       true},
  };
  // Counts the refusals expected so far. The server and its counter are shared by all cases, so
  // after each one the number of checks must equal this: a check made twice for one body, or made
  // for a body of ten bytes, breaks the equality.
  int refusals = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = RawConnection::connect(running.port());
    ASSERT_TRUE(connection.send_all(c.request));
    if (c.refused) {
      ++refusals;
      std::string answer;
      ASSERT_TRUE(connection.wait_closed(std::chrono::seconds(20), &answer)) << answer;
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
      // Nothing follows "body=", even for chunked bodies of which eleven bytes were already read:
      // the check sees a head and not the part of the body that led to it.
      EXPECT_TRUE(answer.ends_with("refused body=")) << answer;
    } else {
      const std::string answer = connection.read_until("too_large=no");
      // Searched for and not compared from the start, because in the 100-continue case an interim
      // answer may come first on the connection.
      EXPECT_NE(answer.find("POST /c body=" + ten), std::string::npos) << answer;
    }
    EXPECT_EQ(checked.load(), refusals);
  }
  // A chunked body whose client waits for "100 Continue" gets it before its first bytes are read.
  auto waiting = RawConnection::connect(running.port());
  ASSERT_TRUE(
      waiting.send_all("POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"));
  // No chunk has been sent at this point, so the interim answer cannot depend on knowing the
  // length of the body.
  EXPECT_NE(waiting.read_until("\r\n\r\n").find("HTTP/1.1 100 Continue"), std::string::npos);
}

// Three ways in which a handler fails to give a response that can be sent. Each must end in a 500
// that shows the client nothing of the handler's response.
TEST(HttpServer, TurnsHandlerFaultsIntoAnEmpty500) {
  struct Case {
    std::string name;
    HttpHandler handler;
  };
  // The three faults arise at different points: the first handler produces no response at all, the
  // other two return one that cannot be written as HTTP. A status of 42 does not have the three
  // digits a status line needs.
  const std::vector<Case> cases = {
      {"handler throws",
       [](HttpRequest) -> asio::awaitable<HttpResponse> {
         throw std::runtime_error("boom");
         // Not reached, but needed: the co_return is what makes the lambda a coroutine. The
         // exception then comes out when the awaitable is awaited and not from the call itself.
         co_return HttpResponse{};
       }},
      {"header value with a line break",
       [](HttpRequest) -> asio::awaitable<HttpResponse> {
         HttpResponse response = HttpResponse::text(200, "x");
         // Written out as it is, this value would end its line after "a" and begin a Set-Cookie
         // field of its own.
         response.headers.add("x-injected", "a\r\nSet-Cookie: evil=1");
         co_return response;
       }},
      {"status out of range",
       [](HttpRequest) -> asio::awaitable<HttpResponse> { co_return HttpResponse{.status = 42}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestIo io;
    auto running = start_server(io, c.handler);
    auto connection = RawConnection::connect(running.port());
    ASSERT_TRUE(connection.send_all("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    const auto reply = connection.read_until("\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << reply;
    // The broken field must be gone altogether, not just shortened at its line break.
    EXPECT_EQ(reply.find("evil"), std::string::npos);
    EXPECT_NE(reply.find("Content-Length: 0\r\n"), std::string::npos) << reply;
  }
}

TEST(HttpServer, EvictsTheLongestIdleConnectionAtTheCapAndShortensKeepAliveNearIt) {
  HttpServerOptions options;
  // The test fills all four places: two busy connections, one with half a head and one silent. The
  // fifth then needs a place.
  options.max_connections = 4;
  options.crowded_idle_timeout = std::chrono::milliseconds(200);
  TestIo io;
  std::atomic<bool> release{false};
  auto running = start_server(
      io,
      [&release](HttpRequest request) -> asio::awaitable<HttpResponse> {
        if (request.path() == "/busy") {
          // Waiting on a timer gives the thread back between looks at the flag. A blocking sleep
          // would hold up the other connections served by the same thread.
          asio::steady_timer timer(co_await asio::this_coro::executor);
          while (!release) {
            timer.expires_after(std::chrono::milliseconds(5));
            co_await timer.async_wait(asio::use_awaitable);
          }
        }
        co_return HttpResponse::text(200, "done " + std::string(request.path()));
      },
      options);
  // Waits up to 500 times 10 ms, about five seconds, for the count and returns the last value
  // seen, so a failed comparison shows the real number. Connecting on the client's side can finish
  // before the server has counted the connection, hence the polling.
  const auto wait_open = [&](std::size_t count) {
    for (int i = 0; i < 500 && running.server.open_connections() != count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return running.server.open_connections();
  };
  // Two connections stay busy in the handler: never evicted.
  auto busy_one = RawConnection::connect(running.port());
  auto busy_two = RawConnection::connect(running.port());
  ASSERT_TRUE(busy_one.send_all("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(busy_two.send_all("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(wait_open(2), 2u);
  // The oldest idle one has sent half a head; the other nothing.
  auto slow = RawConnection::connect(running.port());
  ASSERT_TRUE(slow.send_all("GET / HTTP/1.1\r\nHost"));
  // Waiting here fixes the ages: the half-sent connection is registered before the silent one
  // opens, so it is the one idle longest when the cap is reached.
  ASSERT_EQ(wait_open(3), 3u);
  auto silent = RawConnection::connect(running.port());
  ASSERT_EQ(wait_open(4), 4u);
  // At the cap: the new connection is served, the longest idle one closed.
  auto fresh = RawConnection::connect(running.port());
  EXPECT_TRUE(slow.wait_closed(std::chrono::seconds(5)));
  ASSERT_TRUE(fresh.send_all("GET /fresh HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The newcomer is not just accepted but answered, while two handlers are still waiting.
  EXPECT_NE(fresh.read_until("done /fresh").find("done /fresh"), std::string::npos);
  // Near the cap the keep-alive wait is the short one (the idle timeout is the default 75 s).
  EXPECT_TRUE(fresh.wait_closed(std::chrono::seconds(5)));
  EXPECT_TRUE(silent.wait_closed(std::chrono::seconds(5)));
  // Has to come before the two reads below, as both handlers loop until the flag is set. Their
  // answers then show that neither connection was given up for the new one.
  release = true;
  EXPECT_NE(busy_one.read_until("done /busy").find("done /busy"), std::string::npos);
  EXPECT_NE(busy_two.read_until("done /busy").find("done /busy"), std::string::npos);
}

TEST(HttpServer, RequestBodiesShareOneBudgetUntilTheyAreAnswered) {
  HttpServerOptions options;
  // Held through a shared_ptr so that the test can watch the same counter that the server charges.
  options.body_budget = std::make_shared<ByteBudget>(1000);
  TestIo io;
  std::atomic<bool> release{false};
  auto running = start_server(
      io,
      [&release](HttpRequest request) -> asio::awaitable<HttpResponse> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (request.path() == "/hold" && !release) {
          timer.expires_after(std::chrono::milliseconds(5));
          co_await timer.async_wait(asio::use_awaitable);
        }
        co_return HttpResponse::text(200, "got " + std::to_string(request.body.size()));
      },
      options);
  // The declared length and the bytes sent come from the same size, so these bodies are complete
  // and a refusal can only come from the budget.
  const auto post = [](std::string_view path, std::size_t size) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) +
           "\r\n\r\n" + std::string(size, 'b');
  };
  // A handler holding 800 bytes leaves 200 for everyone else.
  auto holder = RawConnection::connect(running.port());
  ASSERT_TRUE(holder.send_all(post("/hold", 800)));
  // Polls for at most 500 times 5 ms, 2.5 seconds. The later requests count on the 800 bytes being
  // charged already; sent sooner, the 300 could still fit.
  for (int i = 0; i < 500 && options.body_budget->in_use() < 800; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(options.body_budget->in_use(), 800u);
  {
    auto refused = RawConnection::connect(running.port());
    // 800 + 300 is 1,100, over the 1,000 of the budget. The refusal closes the connection, while
    // the 150 sent next bring the total to 950 and are served.
    ASSERT_TRUE(refused.send_all(post("/n", 300)));
    std::string reply;
    EXPECT_TRUE(refused.wait_closed(std::chrono::seconds(5), &reply));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << reply;
    EXPECT_NE(reply.find("retry-after: 1\r\n"), std::string::npos) << reply;
    auto small = RawConnection::connect(running.port());
    ASSERT_TRUE(small.send_all(post("/n", 150)));
    EXPECT_NE(small.read_until("got 150").find("got 150"), std::string::npos);
  }
  release = true;
  EXPECT_NE(holder.read_until("got 800").find("got 800"), std::string::npos);
  // Answered requests give their bytes back.
  for (int i = 0; i < 500 && options.body_budget->in_use() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The client can have the answer slightly before the server gives the bytes back, so the loop
  // above allows some time before this check.
  EXPECT_EQ(options.body_budget->in_use(), 0u);
  auto later = RawConnection::connect(running.port());
  // 900 fits only if the 800 came back and the refused 300 left no charge behind: with more than
  // 100 still counted it would be refused.
  ASSERT_TRUE(later.send_all(post("/n", 900)));
  EXPECT_NE(later.read_until("got 900").find("got 900"), std::string::npos);
}

TEST(HttpServer, OneHolderOrConnectionHoldsAtMostItsShareOfTheBodyBudget) {
  HttpServerOptions options;
  // The first number is the budget of all bodies together, the second the most that one holder may
  // have of it at a time.
  options.body_budget = std::make_shared<ByteBudget>(1000, 400);
  // Names the holder from the head alone, so it is known before the body is read. An empty string
  // stands for a request without a holder. The copy into std::string keeps the name independent of
  // the head.
  options.body_holder = [](const HttpRequest& head) { return std::string(head.headers.get("x-holder").value_or("")); };
  TestIo io;
  std::atomic<bool> release{false};
  auto running = start_server(
      io,
      [&release](HttpRequest request) -> asio::awaitable<HttpResponse> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (request.path() == "/hold" && !release) {
          timer.expires_after(std::chrono::milliseconds(5));
          co_await timer.async_wait(asio::use_awaitable);
        }
        co_return HttpResponse::text(200, "got " + std::to_string(request.body.size()));
      },
      options);
  const auto post = [](std::string_view path, std::string_view holder, std::size_t size) {
    std::string head = "POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size);
    if (!holder.empty()) head += "\r\nX-Holder: " + std::string(holder);
    return head + "\r\n\r\n" + std::string(size, 'b');
  };
  // Sends a body that should be turned away and returns all that came back until the close. EXPECT
  // is used because ASSERT returns without a value and so does not compile in a lambda that
  // returns one.
  const auto refused = [&](std::string_view holder, std::size_t size) {
    auto caller = RawConnection::connect(running.port());
    EXPECT_TRUE(caller.send_all(post("/n", holder, size)));
    std::string reply;
    EXPECT_TRUE(caller.wait_closed(std::chrono::seconds(5), &reply));
    return reply;
  };
  // The counterpart for a body that should be read: true when the answer names its full size. The
  // caller's connection ends with the call, so the next request starts on a new one.
  const auto served = [&](std::string_view holder, std::size_t size) {
    auto caller = RawConnection::connect(running.port());
    EXPECT_TRUE(caller.send_all(post("/n", holder, size)));
    const std::string expected = "got " + std::to_string(size);
    return caller.read_until(expected).find(expected) != std::string::npos;
  };
  // Holder a holds 300 of its 400 in two handlers that wait.
  auto first = RawConnection::connect(running.port());
  auto second = RawConnection::connect(running.port());
  ASSERT_TRUE(first.send_all(post("/hold", "a", 150)));
  ASSERT_TRUE(second.send_all(post("/hold", "a", 150)));
  // Both bodies must be charged before the refusals are tried, and the two connections are served
  // independently, so the test waits for their sum.
  for (int i = 0; i < 500 && options.body_budget->held_by("a") < 300; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(options.body_budget->held_by("a"), 300u);
  // Its next body past the share is refused; another holder's, and a body of no holder, are read.
  const std::string over_share = refused("a", 200);
  EXPECT_TRUE(over_share.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << over_share;
  EXPECT_NE(over_share.find("retry-after: 1\r\n"), std::string::npos) << over_share;
  EXPECT_NE(over_share.find("of this caller"), std::string::npos) << over_share;
  // These succeed although holder a has 300 in use: b may have up to 400 of its own. Even with
  // both bodies of 350 counted at once, 300 + 350 + 350 is just the 1,000 of the whole budget.
  EXPECT_TRUE(served("b", 350));
  EXPECT_TRUE(served("", 350));
  // 300 + 100 is exactly the share of 400, so the limit is inclusive, and the refusal of 200
  // before it left nothing charged to a.
  EXPECT_TRUE(served("a", 100));
  // One connection's body holds no more than a share either, with or without a holder.
  EXPECT_TRUE(refused("", 401).starts_with("HTTP/1.1 503 "));
  // Holder c has nothing in use, so 401 is refused for its own size, one byte over the share.
  EXPECT_TRUE(refused("c", 401).starts_with("HTTP/1.1 503 "));
  release = true;
  EXPECT_NE(first.read_until("got 150").find("got 150"), std::string::npos);
  EXPECT_NE(second.read_until("got 150").find("got 150"), std::string::npos);
  for (int i = 0; i < 500 && options.body_budget->in_use() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(options.body_budget->in_use(), 0u);
  // The count per holder must fall with the total: left at 300, it would make the last request,
  // which needs the full 400, fail.
  EXPECT_EQ(options.body_budget->held_by("a"), 0u);
  EXPECT_TRUE(served("a", 400));
}

// Three senders against one server: one that stops a byte short, one that is too slow throughout
// and one that pauses early and then keeps up.
TEST(HttpServer, ABodySlowerThanTheMinimumRateIsCutWith408) {
  HttpServerOptions options;
  options.body_min_rate = 10'000;  // bytes a second: 1,000 in each window
  // The rate is not enforced during this first stretch, which leaves a client time to start.
  options.body_grace = std::chrono::milliseconds(300);
  options.body_rate_window = std::chrono::milliseconds(100);
  // One MiB is far more than these bodies of at most 100,000 bytes need, so the budget does not
  // refuse any. It is there for the check at the end.
  options.body_budget = std::make_shared<ByteBudget>(1 << 20);
  TestIo io;
  auto running = start_server(
      io,
      [](HttpRequest request) -> asio::awaitable<HttpResponse> {
        co_return HttpResponse::text(200, "got " + std::to_string(request.body.size()));
      },
      options);
  const std::string head = "POST /n HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
  // All but the last byte at once, then nothing: cut once the grace has passed.
  {
    auto withheld = RawConnection::connect(running.port());
    // On average this sender is far above the rate, and still it is cut: what counts is what
    // arrives in the current window, not the total so far.
    ASSERT_TRUE(withheld.send_all(head + std::string(99'999, 'b')));
    std::string reply;
    EXPECT_TRUE(withheld.wait_closed(std::chrono::seconds(10), &reply));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << reply;
    EXPECT_NE(reply.find("the request body arrives too slowly"), std::string::npos) << reply;
  }
  // A trickle below the rate after the grace: cut too.
  {
    auto trickle = RawConnection::connect(running.port());
    ASSERT_TRUE(trickle.send_all(head));
    bool cut = false;
    for (int i = 0; i < 100 && !cut; ++i) {
      // A failed send means that the server has already closed, which ends the loop. At 50 bytes a
      // turn, 100 turns give 5,000 bytes at most, so the body cannot complete and the connection
      // can only end by the cut.
      cut = !trickle.send_all(std::string(50, 'b'));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // 2,500 bytes a second
    }
    std::string reply;
    EXPECT_TRUE(trickle.wait_closed(std::chrono::seconds(10), &reply));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 408 ")) << reply;
  }
  // Within the grace a body may pause; past it, one at the rate goes on.
  {
    auto paced = RawConnection::connect(running.port());
    // 10,000 bytes now and 18 times 5,000 below make up the declared 100,000.
    ASSERT_TRUE(paced.send_all(head + std::string(10'000, 'b')));
    // 200 ms lie within the grace of 300 ms, so this silence must not count against the sender.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 18; ++i) {
      // Two such pieces fall into a window of 100 ms: 10,000 bytes where 1,000 are asked, which
      // leaves room for a slow test machine.
      ASSERT_TRUE(paced.send_all(std::string(5'000, 'b')));  // 100,000 bytes a second
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(paced.read_until("got 100000").find("got 100000"), std::string::npos);
  }
  // Bodies that were cut must give back their bytes just as the answered one does.
  EXPECT_EQ(options.body_budget->in_use(), 0u);
}

TEST(HttpServer, TimesOutIdleAndStalledConnectionsButNotABusyHandler) {
  HttpServerOptions options;
  options.idle_timeout = std::chrono::milliseconds(300);
  options.io_timeout = std::chrono::milliseconds(200);
  TestIo io;
  auto running = start_server(
      io,
      [](HttpRequest request) -> asio::awaitable<HttpResponse> {
        if (request.path() == "/slow") {
          // 700 ms is longer than the idle and the io timeout together, so a timer of either kind
          // left running during the handler would close the connection before the answer.
          asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(700));
          co_await timer.async_wait(asio::use_awaitable);
        }
        co_return HttpResponse::text(200, "done " + std::string(request.path()));
      },
      options);
  using std::chrono::milliseconds;
  // Measures from the call until the server closes. If it does not close within five seconds, the
  // expectation fails and the time is returned all the same.
  const auto closed_after = [](RawConnection& connection) {
    const auto started = std::chrono::steady_clock::now();
    const bool closed = connection.wait_closed(std::chrono::seconds(5));
    EXPECT_TRUE(closed);
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  };
  {
    SCOPED_TRACE("idle between requests: closed after the idle timeout, however many came before");
    auto connection = RawConnection::connect(running.port());
    // Twenty answered requests before the wait show that the idle time starts anew after each
    // answer and is not used up over the life of the connection.
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(connection.send_all("GET /n HTTP/1.1\r\nHost: x\r\n\r\n"));
      ASSERT_NE(connection.read_until("done /n").find("done /n"), std::string::npos);
    }
    const auto waited = closed_after(connection);
    // The server starts its 300 ms when it has answered, a little before the client starts
    // measuring, so the lower bound is set at 250. The wide upper bound allows for a loaded
    // machine.
    EXPECT_GE(waited, milliseconds(250));
    EXPECT_LT(waited, milliseconds(2000));
  }
  {
    SCOPED_TRACE("a body that stops coming: closed after the io timeout");
    auto connection = RawConnection::connect(running.port());
    // Three of ten bytes arrive, so the request is begun but cannot be completed, and the handler
    // is not what the server waits for.
    ASSERT_TRUE(connection.send_all("POST /n HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
    const auto waited = closed_after(connection);
    EXPECT_GE(waited, milliseconds(150));
    EXPECT_LT(waited, milliseconds(2000));
  }
  {
    SCOPED_TRACE("a handler longer than both timeouts: its answer still comes, on a connection kept open");
    auto connection = RawConnection::connect(running.port());
    ASSERT_TRUE(connection.send_all("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(connection.read_until("done /slow").find("done /slow"), std::string::npos);
    // A second request on the same socket shows that the long handler did not cost the connection
    // its life.
    ASSERT_TRUE(connection.send_all("GET /n HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(connection.read_until("done /n").find("done /n"), std::string::npos);
  }
}

TEST(HttpServer, WritesTheConnectionFieldAndLengthAfterTheHandlersFields) {
  TestIo io;
  auto running = start_server(io, [](HttpRequest) -> asio::awaitable<HttpResponse> {
    // The response carries fields of its own so that their order and spelling can be checked: they
    // keep the order and letter case in which they were added.
    HttpResponse response = HttpResponse::text(201, "hi");
    response.headers.add("X-One", "1");
    response.headers.add("Connection", "upgrade");  // the transport's own: dropped
    response.headers.add("Content-Length", "99");   // likewise
    co_return response;
  });
  struct Case {
    std::string name;
    std::string request;
    std::string reply;
  };
  // Whole answers are compared byte for byte. The Content-Length is the real 2 and not the
  // handler's 99. A Connection field appears only where the outcome differs from the default of
  // the version: "close" for HTTP/1.1, "keep-alive" for HTTP/1.0. The status line takes the
  // version of the request.
  const std::vector<Case> cases = {
      {"HTTP/1.1 kept alive", "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 201 Created\r\ncontent-type: text/plain; charset=utf-8\r\nX-One: 1\r\nContent-Length: 2\r\n\r\nhi"},
      {"HTTP/1.1 closing", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 201 Created\r\ncontent-type: text/plain; charset=utf-8\r\nX-One: 1\r\nConnection: close\r\nContent-Length: 2\r\n\r\nhi"},
      {"HTTP/1.0 kept alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 201 Created\r\ncontent-type: text/plain; charset=utf-8\r\nX-One: 1\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nhi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = RawConnection::connect(running.port());
    ASSERT_TRUE(connection.send_all(c.request));
    // The mark includes the blank line and the body, so the read covers the answer to its last
    // byte.
    EXPECT_EQ(connection.read_until("\r\n\r\nhi"), c.reply);
  }
}

TEST(HttpServer, NoContentAndNotModifiedCarryNeitherBodyNorLength) {
  TestIo io;
  auto running = start_server(io, [](HttpRequest request) -> asio::awaitable<HttpResponse> {
    if (request.target == "/ok") co_return HttpResponse::text(200, "ok");
    // The handler gives a body with both statuses on purpose: the transport has to drop it, since
    // a client does not expect one after 204 or 304.
    co_return HttpResponse::text(request.target == "/gone" ? 204 : 304, "dropped");
  });
  auto connection = RawConnection::connect(running.port());
  // One kept-alive connection: each bodiless answer ends at its head, so the next one reads cleanly.
  ASSERT_TRUE(connection.send_all("GET /gone HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(connection.read_until("\r\n\r\n"),
            "HTTP/1.1 204 No Content\r\ncontent-type: text/plain; charset=utf-8\r\n\r\n");
  ASSERT_TRUE(connection.send_all("GET /same HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The comparison starts at the first byte after the 204 answer, so a stray "dropped" from that
  // answer would show up here.
  EXPECT_EQ(connection.read_until("\r\n\r\n"),
            "HTTP/1.1 304 Not Modified\r\ncontent-type: text/plain; charset=utf-8\r\n\r\n");
  ASSERT_TRUE(connection.send_all("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n"));
  // An ordinary answer on the same connection gets its length and body again.
  EXPECT_EQ(connection.read_until("\r\n\r\nok"),
            "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n\r\nok");
}

TEST(HttpServer, AnswersPipelinedRequestsInOrderOnOneConnection) {
  TestIo io;
  auto running = start_server(io, describe);
  auto connection = RawConnection::connect(running.port());
  // More than the server answers in a row before it lets other connections go first, one of
  // them with a body, all in one write.
  constexpr int kRequests = 40;
  std::string requests;
  for (int i = 0; i < kRequests; ++i) {
    const std::string target = "/p" + std::to_string(i);
    // Request 5 has a body. Its three bytes must be taken exactly, or request 6 would be read from
    // the wrong place.
    requests += i == 5 ? "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
                       : "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
  }
  ASSERT_TRUE(connection.send_all(requests));
  // The mark is the text of the last answer, "GET /p39 body=", so the read covers all forty.
  const std::string reply = connection.read_until("GET /p" + std::to_string(kRequests - 1) + " body=");
  std::size_t at = 0;
  std::size_t answers = 0;
  // Counting the status lines catches surplus answers, which the search for each request's text
  // below would pass over.
  for (auto found = reply.find("HTTP/1.1 200 OK\r\n"); found != std::string::npos;
       found = reply.find("HTTP/1.1 200 OK\r\n", found + 1)) {
    ++answers;
  }
  EXPECT_EQ(answers, static_cast<std::size_t>(kRequests)) << reply;
  for (int i = 0; i < kRequests; ++i) {
    // The " body=" after the number keeps "/p1" from matching "/p10".
    const std::string seen = (i == 5 ? "POST /p5 body=abc " : "GET /p" + std::to_string(i) + " body= ");
    // Each search starts where the one before succeeded, so an answer that comes ahead of its turn
    // is not found and the test fails.
    const auto found = reply.find(seen, at);
    ASSERT_NE(found, std::string::npos) << "answer " << i << " missing or out of order";
    at = found;
  }
  ASSERT_TRUE(connection.send_all("GET /after HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(connection.read_until("GET /after").find("GET /after"), std::string::npos);
}

// Reads from `fd` until `size` bytes came, the peer closed or `timeout` passed; what was read.
std::string read_bytes(int fd, std::size_t size, std::chrono::milliseconds timeout) {
  std::string read;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[64 * 1024];
  while (read.size() < size && std::chrono::steady_clock::now() < deadline) {
    // Waits in steps of 50 ms so that the deadline is looked at again even when nothing arrives. A
    // failed poll is treated like an empty one and tried again until then.
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
    // 0 means that the peer closed and a negative value an error; both end the read with what has
    // come so far.
    if (n <= 0) break;
    read.append(chunk, static_cast<std::size_t>(n));
  }
  return read;
}

TEST(HttpServer, WritesWhatTheSocketDoesNotTakeAtOnceWithinTheIoTimeout) {
  HttpServerOptions options;
  options.io_timeout = std::chrono::milliseconds(300);
  options.idle_timeout = std::chrono::seconds(5);
  // As a constexpr value that is only read, it can be used in the handler lambda without being
  // captured.
  constexpr std::size_t kBody = 32 * 1024 * 1024;  // far more than the socket buffers hold
  TestIo io;
  auto running = start_server(
      io,
      [](HttpRequest) -> asio::awaitable<HttpResponse> { co_return HttpResponse::text(200, std::string(kBody, 'x')); },
      options);
  {
    SCOPED_TRACE("a reader that keeps reading gets every byte, and the connection stays open");
    auto connection = RawConnection::connect(running.port());
    ASSERT_TRUE(connection.send_all("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string head = connection.read_until("\r\n\r\n");
    ASSERT_NE(head.find("Content-Length: " + std::to_string(kBody) + "\r\n"), std::string::npos) << head.substr(0, 200);
    // The read for the head may have taken in the start of the body as well. Those bytes lie after
    // the blank line, whose four characters are not counted: 250 bytes read with the blank line at
    // 196 leave 50 of the body.
    const std::size_t already = head.size() - (head.find("\r\n\r\n") + 4);
    const std::string rest = read_bytes(connection.fd(), kBody - already, std::chrono::seconds(20));
    EXPECT_EQ(already + rest.size(), kBody);
    // All bytes are the same letter, so anything else, such as a second head in the middle, is
    // found.
    EXPECT_EQ(rest.find_first_not_of('x'), std::string::npos);
    // The long write must leave the connection ready for another request. Only the head of this
    // answer is read; the rest is left when the connection goes out of scope.
    ASSERT_TRUE(connection.send_all("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(connection.read_until("Content-Length").find("HTTP/1.1 200 OK"), std::string::npos);
  }
  {
    SCOPED_TRACE("a reader that stops reading: closed after the io timeout, the answer cut short");
    auto connection = RawConnection::connect(running.port());
    ASSERT_TRUE(connection.send_all("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The client reads nothing for a second. The socket buffers fill up, the server's write stops
    // moving, and its 300 ms pass well before reading starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::string read;
    EXPECT_TRUE(connection.wait_closed(std::chrono::seconds(10), &read)) << "the connection must close";
    // What the buffers held can still be read after the close. The count includes the head, so
    // being under the body's size alone proves that the answer was cut.
    EXPECT_LT(read.size(), kBody);
  }
}

TEST(HttpServer, ReportsABindFailureWithTheSystemText) {
  TestIo io;
  auto running = start_server(io, describe);
  // The first server still listens on this very address, with the port the system gave it, so the
  // second bind must fail.
  auto second = HttpServer::bind(io.executor(), running.server.local_address(), describe);
  ASSERT_FALSE(second);
  // The text is the system's own for EADDRINUSE, passed on unchanged.
  EXPECT_EQ(second.error().message, "Address already in use");
  auto invalid = HttpServer::bind(io.executor(), SocketAddress{"not-an-ip", 80}, describe);
  ASSERT_FALSE(invalid);
  // Text that is not an IP address is reported with the library's own code, so a caller can tell
  // it from a failure of the system.
  EXPECT_EQ(invalid.error().code, NetErrc::invalid_argument);
}

}  // namespace http_server_test
}  // namespace wexo::net
