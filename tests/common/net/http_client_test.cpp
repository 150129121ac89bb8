// HttpClient: verified TLS and pinning, TLS sessions resumed per origin, no redirects, deadlines,
// the body cap, the connection pool, request bodies and refused header values.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "common/async/clock.hpp"
#include "common/async/io_runtime.hpp"
#include "common/async/own_strand.hpp"
#include "common/json/reader.hpp"
#include "common/net/detail/tls_context.hpp"
#include "common/net/http_client.hpp"
#include "tests/support/busy_strand.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/tls_fixtures.hpp"

namespace wexo::net {
namespace http_client_test {

namespace asio = boost::asio;
using wexo::testing::make_test_identity;
using wexo::testing::MockOpenAiServer;
using wexo::testing::MockRoute;
using wexo::testing::RawConnection;
using wexo::testing::RawServer;
using wexo::testing::start_server;
using wexo::testing::TestIo;

asio::awaitable<HttpResponse> ok(HttpRequest) { co_return HttpResponse::text(200, "ok"); }

HttpClientRequest get(std::string url) {
  HttpClientRequest request;
  request.url = std::move(url);
  return request;
}

TEST(HttpClientTls, TrustsOnlyThePinnedCertificateForItsName) {
  TestIo io;
  const auto a = make_test_identity("127.0.0.1");
  const auto b = make_test_identity("127.0.0.1");
  auto running = start_server(io, ok, {}, a.server_tls());
  const std::string by_ip = "https://127.0.0.1:" + std::to_string(running.port()) + "/";
  const std::string by_name = "https://localhost:" + std::to_string(running.port()) + "/";
  struct Case {
    std::string name;
    std::optional<PinnedCertificate> pinned;
    std::string url;
    bool connects;
  };
  const std::vector<Case> cases = {
      {"pinned to A", a.pinned(), by_ip, true},
      {"pinned to B", b.pinned(), by_ip, false},
      {"pinned to A, reached by a name not in its SAN", a.pinned(), by_name, false},
      {"system roots only", std::nullopt, by_ip, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(io.executor(), HttpClientOptions{.pinned_certificate = c.pinned});
    auto response = io.run(client.send(get(c.url)));
    if (c.connects) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->body, "ok");
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().code, NetErrc::tls_failed);
      EXPECT_TRUE(response.error().message.starts_with("certificate verify failed")) << response.error().message;
    }
  }
  // Failed handshakes do not end the listener.
  HttpClient pinned(io.executor(), HttpClientOptions{.pinned_certificate = a.pinned()});
  EXPECT_TRUE(io.run(pinned.send(get(by_ip))));
}

TEST(HttpClientTls, ChecksADnsNameAndSendsIt) {
  TestIo io;
  const auto named = make_test_identity("localhost");
  auto running = start_server(io, ok, {}, named.server_tls());
  HttpClient client(io.executor(), HttpClientOptions{.pinned_certificate = named.pinned()});
  auto response = io.run(client.send(get("https://localhost:" + std::to_string(running.port()) + "/")));
  ASSERT_TRUE(response) << response.error().message;
  auto by_ip = io.run(client.send(get("https://127.0.0.1:" + std::to_string(running.port()) + "/")));
  ASSERT_FALSE(by_ip);
  EXPECT_EQ(by_ip.error().code, NetErrc::tls_failed);
}

// Counts the session tickets a server accepts (its ticket decryption callback; the answers are
// OpenSSL's defaults).
SSL_TICKET_RETURN count_resumed(SSL*, SSL_SESSION*, const unsigned char*, size_t, SSL_TICKET_STATUS status,
                                void* resumed) {
  if (status == SSL_TICKET_SUCCESS || status == SSL_TICKET_SUCCESS_RENEW) {
    ++*static_cast<std::atomic<int>*>(resumed);
    return status == SSL_TICKET_SUCCESS ? SSL_TICKET_RETURN_USE : SSL_TICKET_RETURN_USE_RENEW;
  }
  return SSL_TICKET_RETURN_IGNORE_RENEW;
}

TEST(HttpClientTls, ANewConnectionResumesTheSessionOfItsOrigin) {
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
    TestIo io;
    const auto identity = make_test_identity("127.0.0.1");
    const auto tls = identity.server_tls();
    SSL_CTX* server_context = tls.context()->ssl.native_handle();
    SSL_CTX_set_max_proto_version(server_context, version);
    std::atomic<int> resumed{0};
    SSL_CTX_set_session_ticket_cb(server_context, nullptr, count_resumed, &resumed);
    auto running = start_server(io, ok, {}, tls);
    const std::string url = "https://127.0.0.1:" + std::to_string(running.port()) + "/";
    // No idle connection is kept: every request connects afresh.
    HttpClient client(io.executor(),
                      HttpClientOptions{.pinned_certificate = identity.pinned(), .max_idle_per_origin = 0});
    for (int i = 0; i < 3; ++i) {
      auto response = io.run(client.send(get(url)));
      ASSERT_TRUE(response) << response.error().message;
    }
    EXPECT_EQ(resumed.load(), 2) << "the second and third connections resume";
    // Another trust setting never offers those sessions: a client pinned elsewhere fails as before.
    const auto other = make_test_identity("127.0.0.1");
    HttpClient stranger(io.executor(), HttpClientOptions{.pinned_certificate = other.pinned()});
    auto refused = io.run(stranger.send(get(url)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, NetErrc::tls_failed);
  }
}

TEST(HttpClient, NeverFollowsRedirects) {
  TestIo io;
  std::atomic<int> target_hits{0};
  auto running = start_server(io, [&target_hits](HttpRequest request) -> asio::awaitable<HttpResponse> {
    if (request.path() == "/target") ++target_hits;
    HttpResponse response{.status = 302};
    response.headers.add("location", "/target");
    co_return response;
  });
  HttpClient client(io.executor());
  auto response = io.run(client.send(get(running.url("/start"))));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->headers.get("location"), "/target");
  EXPECT_EQ(target_hits.load(), 0);
}

TEST(HttpClient, ASilentServerTripsTheTotalDeadline) {
  TestIo io;
  std::atomic<int> requests_read{0};
  RawServer silent([&requests_read](RawConnection& connection) {
    connection.read_until("\r\n\r\n");
    ++requests_read;
    connection.wait_closed(std::chrono::seconds(20));
  });
  struct Case {
    std::string name;
    std::optional<std::chrono::milliseconds> per_request;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"client deadline", std::nullopt, "the request timed out after 30000 ms"},
      {"per-request deadline", std::chrono::milliseconds(2000), "the request timed out after 2000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    async::ManualClock clock;
    HttpClient client(io.executor(), HttpClientOptions{.total_timeout = std::chrono::seconds(30), .clock = &clock});
    auto request = get(silent.url());
    request.total_timeout = c.per_request;
    const int before = requests_read.load();
    auto response = io.spawn(client.send(request));
    while (requests_read.load() == before) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(c.per_request.value_or(std::chrono::seconds(30)) - std::chrono::milliseconds(1));
    EXPECT_EQ(response.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "fired early";
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(response.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto result = response.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, NetErrc::timed_out);
    EXPECT_EQ(result.error().message, c.message);
  }
}

// On the system clock the total deadline is a plain timer: it still ends an exchange that gets no
// answer, and exchanges answered in time keep their connection for the next one past their deadline.
TEST(HttpClient, TheSystemClocksDeadlineTripsAndIsDisarmedByAnAnswer) {
  TestIo io;
  RawServer silent([](RawConnection& connection) {
    connection.read_until("\r\n\r\n");
    connection.wait_closed(std::chrono::seconds(20));
  });
  HttpClient client(io.executor());
  auto request = get(silent.url());
  request.total_timeout = std::chrono::milliseconds(200);
  auto response = io.spawn(client.send(request));
  ASSERT_EQ(response.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto result = response.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, NetErrc::timed_out);
  EXPECT_EQ(result.error().message, "the request timed out after 200 ms");

  auto running = start_server(io, ok);
  auto answered = get("http://127.0.0.1:" + std::to_string(running.port()) + "/");
  answered.total_timeout = std::chrono::milliseconds(300);
  for (int i = 0; i < 2; ++i) {
    auto first = io.run(client.send(answered));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->body, "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the first exchange's deadline
  }
  EXPECT_EQ(client.idle_connections(), 1u);
}

// Sends an announced (or chunked) body of 100 MiB in 64 KiB pieces for as long as the client reads.
void endless_body(RawServer& server, RawConnection& connection, bool chunked) {
  connection.read_until("\r\n\r\n");
  const std::string piece(64 * 1024, 'z');
  const std::size_t total = 100 * 1024 * 1024;
  std::string head = "HTTP/1.1 200 OK\r\n";
  head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(total) + "\r\n\r\n";
  if (!connection.send_all(head)) return;
  for (std::size_t sent = 0; sent < total; sent += piece.size()) {
    const std::string framed = chunked ? "10000\r\n" + piece + "\r\n" : piece;
    if (!connection.send_all(framed)) return;
    server.bytes_written += framed.size();
  }
}

TEST(HttpClient, ABodyOverTheCapFailsWithoutBeingReadToTheEnd) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "content-length");
    TestIo io;
    RawServer* self = nullptr;
    RawServer server([&self, chunked](RawConnection& connection) { endless_body(*self, connection, chunked); });
    self = &server;
    HttpClient client(io.executor(), HttpClientOptions{.max_response_body = 256 * 1024});
    auto response = io.run(client.send(get(server.url())));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code, NetErrc::too_large);
    EXPECT_EQ(response.error().message, "the response body exceeds the limit of 262144 bytes");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(server.bytes_written.load(), 50u * 1024 * 1024) << "the client kept reading";
  }
}

TEST(HttpClient, SequentialRequestsShareOneKeepAliveConnection) {
  TestIo io;
  MockOpenAiServer mock(io.executor());
  HttpClient client(io.executor());
  for (int i = 0; i < 1000; ++i) {
    auto response = io.run(client.send(get(mock.base_url() + "/v1/models")));
    ASSERT_TRUE(response) << response.error().message;
    ASSERT_EQ(response->status, 200);
  }
  const auto seen = mock.requests();
  ASSERT_EQ(seen.size(), 1000u);
  for (const auto& request : seen) ASSERT_EQ(request.peer, seen.front().peer) << "a second connection was opened";
  EXPECT_EQ(client.idle_connections(), 1u);
}

// A client made on a session's strand does not run its exchanges on that strand: one completes
// while the strand is busy with something else.
TEST(HttpClient, ExchangesRunBesideTheStrandTheClientWasMadeOn) {
  TestIo io;
  MockOpenAiServer mock(io.executor());
  const asio::any_io_executor strand = async::new_strand(io.executor());
  HttpClient client(strand);
  wexo::testing::BusyStrand busy(strand);
  auto response = io.run(client.send(get(mock.base_url() + "/v1/models")));
  busy.release();
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(busy.released_in_time()) << "the exchange waited for the strand";
}

// An exchange runs on its caller's io_context, and a pooled connection is reused only by exchanges
// on the context that opened it: its reads and writes never complete on another io thread.
TEST(HttpClient, ReusesAPooledConnectionOnlyOnTheContextThatOpenedIt) {
  TestIo server_io;
  auto running = start_server(server_io, [](HttpRequest request) -> asio::awaitable<HttpResponse> {
    co_return HttpResponse::text(200, request.peer.to_string());
  });
  async::IoRuntime io(2, async::IoModel::context_per_thread);
  io.start();
  const std::vector<asio::any_io_executor> executors = io.executors();
  HttpClient client(executors[0]);
  // The connection the exchange went over (the peer the server saw), sent from `executor`.
  auto peer_from = [&](const asio::any_io_executor& executor) {
    auto sending = asio::co_spawn(
        executor,
        [&client, &executors, url = running.url("/")]() -> asio::awaitable<std::string> {
          auto response = co_await client.send(get(url));
          if (!response) co_return "failed: " + response.error().message;
          // Resumed where it was called: still on the caller's context.
          co_return response->body +
              (executors[1].target<asio::io_context::executor_type>()->running_in_this_thread() ? " on 1" : " on 0");
        },
        asio::use_future);
    return sending.get();
  };
  const std::string first = peer_from(executors[0]);
  ASSERT_TRUE(first.ends_with(" on 0")) << first;
  EXPECT_EQ(peer_from(executors[0]), first);
  const std::string second = peer_from(executors[1]);
  ASSERT_TRUE(second.ends_with(" on 1")) << second;
  EXPECT_NE(second.substr(0, second.size() - 5), first.substr(0, first.size() - 5)) << "reused across contexts";
  EXPECT_EQ(peer_from(executors[1]), second);
  EXPECT_EQ(peer_from(executors[0]), first);
  EXPECT_EQ(client.idle_connections(), 2u);
}

TEST(HttpClient, ReplacesAPooledConnectionTheServerHasClosed) {
  TestIo io;
  std::vector<SocketAddress> peers;
  std::mutex mutex;
  auto running = start_server(
      io,
      [&](HttpRequest request) -> asio::awaitable<HttpResponse> {
        std::lock_guard lock(mutex);
        peers.push_back(request.peer);
        co_return HttpResponse::text(200, "ok");
      },
      HttpServerOptions{.idle_timeout = std::chrono::milliseconds(100)});
  HttpClient client(io.executor());
  ASSERT_TRUE(io.run(client.send(get(running.url()))));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto second = io.run(client.send(get(running.url())));
  ASSERT_TRUE(second) << second.error().message;
  std::lock_guard lock(mutex);
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_NE(peers[0], peers[1]);
}

TEST(HttpClient, SendsJsonAndMultipartBodies) {
  TestIo io;
  MockOpenAiServer mock(io.executor());
  HttpClient client(io.executor());
  auto body = json::read_json(R"({"model":"m","messages":[{"role":"user","content":"hi"}]})");
  ASSERT_TRUE(body);
  auto chat = io.run(client.send(HttpClientRequest::json("POST", mock.base_url() + "/v1/chat/completions", *body)));
  ASSERT_TRUE(chat) << chat.error().message;
  auto reply = json::read_json(chat->body);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["choices"][0]["message"]["content"], "Hello from the mock.");

  MultipartForm form;
  form.text("model", "whisper-1").file("file", "a.wav", "audio/wav", "RIFFdata");
  auto upload = HttpClientRequest::multipart("POST", mock.base_url() + "/v1/audio/transcriptions", form);
  ASSERT_TRUE(upload);
  auto transcription = io.run(client.send(*upload));
  ASSERT_TRUE(transcription) << transcription.error().message;
  EXPECT_EQ(transcription->body, R"({"text":"mock transcription"})");

  const auto chats = mock.requests_to(MockRoute::chat_completions);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].headers.get("content-type"), "application/json");
  EXPECT_EQ(chats[0].body, R"({"messages":[{"content":"hi","role":"user"}],"model":"m"})");
  const auto uploads = mock.requests_to(MockRoute::audio_transcriptions);
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].multipart.size(), 2u);
  EXPECT_EQ(uploads[0].multipart[1].filename, "a.wav");
  EXPECT_EQ(uploads[0].multipart[1].data, "RIFFdata");
}

// The bytes of each request as they reach the server: the request line, Host first (the URL's or
// the caller's), the caller's fields in order with the blanks around their values dropped and the
// framing fields left to the client, Content-Length when there is a body or the method expects one,
// then the body. The answer comes in pieces and chunked, and every request reuses one connection.
TEST(HttpClient, SendsEachRequestAsWrittenAndReadsAnAnswerInPieces) {
  TestIo io;
  std::mutex mutex;
  std::vector<std::string> received;
  RawServer server([&](RawConnection& connection) {
    for (;;) {
      std::string bytes = connection.read_until("\r\n\r\n");
      const auto end_of_head = bytes.find("\r\n\r\n");
      if (end_of_head == std::string::npos) return;
      std::size_t length = 0;
      if (const auto at = bytes.find("Content-Length: "); at != std::string::npos && at < end_of_head) {
        length = std::stoul(bytes.substr(at + 16));
      }
      // The rest of the body, if it came apart from the head ("\x01" is never sent).
      for (int tries = 0; bytes.size() < end_of_head + 4 + length && tries < 100; ++tries) {
        bytes += connection.read_until("\x01", std::chrono::milliseconds(20));
      }
      {
        std::lock_guard lock(mutex);
        received.push_back(bytes);
      }
      for (const std::string_view piece :
           {"HTTP/1.1 200 OK\r\nTransfer-Enc", "oding: chunked\r\nX-Answer: yes\r\n\r", "\n2\r\nok\r", "\n0\r\n\r\n"}) {
        if (!connection.send_all(piece)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  });
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    HttpHeaders headers;
    std::optional<std::string> host;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"GET without a body",
       "GET",
       "/v1/models?limit=2",
       {{"X-One", "  spaced\t"}, {"accept", "*/*"}},
       std::nullopt,
       "",
       "GET /v1/models?limit=2 HTTP/1.1\r\nHost: " + host + "\r\nX-One: spaced\r\naccept: */*\r\n\r\n"},
      {"framing fields left out",
       "GET",
       "/",
       {{"Content-Length", "99"}, {"connection", "close"}, {"Transfer-Encoding", "chunked"}, {"X-Two", "2"}},
       std::nullopt,
       "",
       "GET / HTTP/1.1\r\nHost: " + host + "\r\nX-Two: 2\r\n\r\n"},
      {"POST without a body",
       "POST",
       "/a",
       {},
       std::nullopt,
       "",
       "POST /a HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n"},
      {"PUT with a body for another host",
       "PUT",
       "/b",
       {{"content-type", "text/plain"}},
       "example.test",
       "abc",
       "PUT /b HTTP/1.1\r\nHost: example.test\r\ncontent-type: text/plain\r\nContent-Length: 3\r\n\r\nabc"},
      {"DELETE with a body",
       "DELETE",
       "/c",
       {},
       std::nullopt,
       "xy",
       "DELETE /c HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 2\r\n\r\nxy"},
  };
  HttpClient client(io.executor());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClientRequest request;
    request.method = c.method;
    request.url = "http://" + host + c.path;
    request.headers = c.headers;
    request.host = c.host;
    request.body = c.body;
    auto response = io.run(client.send(request));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "ok");
    EXPECT_EQ(response->headers.get("x-answer"), "yes");
    std::lock_guard lock(mutex);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), c.expected);
  }
  EXPECT_EQ(server.accepted(), 1u);
}

TEST(HttpClient, RefusesBadHeadersAndUrlsBeforeConnecting) {
  TestIo io;
  RawServer server([](RawConnection&) {});
  HttpClient client(io.executor());
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"x-cr", "a\rb"}, {"x-lf", "a\nb"}, {"x-nul", std::string("a\0b", 3)}, {"bad name", "v"}};
  for (const auto& [name, value] : headers) {
    SCOPED_TRACE(name);
    auto request = get(server.url());
    request.headers.add(name, value);
    auto response = io.run(client.send(request));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code, NetErrc::invalid_argument);
  }
  const std::vector<std::string> urls = {"ftp://127.0.0.1/", "http://user:secret@127.0.0.1/",
                                         "not a url",        "http://[::1/",
                                         "ws://127.0.0.1/",  "http:///path"};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    auto response = io.run(client.send(get(url)));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code, NetErrc::invalid_argument);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.accepted(), 0u);
}

TEST(HttpClient, ReportsARefusedConnection) {
  TestIo io;
  std::uint16_t port = 0;
  {
    RawServer gone([](RawConnection&) {});
    port = gone.port();
  }
  HttpClient client(io.executor());
  auto response = io.run(client.send(get("http://127.0.0.1:" + std::to_string(port) + "/")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code, NetErrc::connect_failed);
}

}  // namespace http_client_test
}  // namespace wexo::net
