// The built program's memory under request bodies it should not hold: a large body without a
// credential, or with one the route's guard refuses, is refused from its head, the bodies being read
// at once share one budget (here 32 MiB), and nothing is reserved from a declared length. One
// caller holds only its share of the budget, and a body that stops arriving is cut. The peak
// resident memory of the program is read from /proc.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/program/support/chat_program.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/support/process_memory.hpp"
#include "tests/support/raw_socket.hpp"

namespace wexo::cli {
namespace request_memory_test {

using wexo::testing::RawConnection;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr int kConnections = 40;
constexpr std::size_t kSentPerConnection = 6 * kMiB;  // of a declared 32 MiB

// A request head declaring a large body for POST /v1/apps: by Content-Length (32 MiB) or chunked.
enum class Framing { length, chunked };

std::string large_body_head(Framing framing, const std::optional<std::string>& authorization) {
  std::string head = "POST /v1/apps HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  head += framing == Framing::length ? "Content-Length: " + std::to_string(32 * kMiB) + "\r\n"
                                     : std::string("Transfer-Encoding: chunked\r\n");
  if (authorization) head += "Authorization: " + *authorization + "\r\n";
  return head + "\r\n";
}

class MemoryProgramTest : public wexo::testing::ServerProgramTest {
 protected:
  using ServerProgramTest::ServerProgramTest;

  std::size_t peak() const { return wexo::testing::process_memory_bytes(wexo_->pid(), "VmHWM"); }

  // The growth of the program's peak memory while kConnections callers each send kSentPerConnection
  // bytes of a large body with `authorization` (none: no header), all held open at once. The peak is
  // read until it grows past `bound` or for a second after the last byte was sent.
  std::size_t peak_growth(Framing framing, const std::optional<std::string>& authorization, std::size_t bound) {
    const std::size_t before = peak();
    const std::string head = large_body_head(framing, authorization);
    // One chunk of all of the part's bytes (6 MiB: "600000" in hex), never ended.
    const std::string part = (framing == Framing::chunked ? "600000\r\n" : "") + std::string(kSentPerConnection, ' ');
    std::vector<RawConnection> callers;
    for (int i = 0; i < kConnections; ++i) {
      callers.push_back(RawConnection::connect(port_));
      // A refused caller's connection may close before all of it is sent.
      if (callers.back().send_all(head)) callers.back().send_all(part);
    }
    for (int i = 0; i < 20 && peak() - std::min(peak(), before) <= bound; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::size_t after = peak();
    return after - std::min(after, before);
  }
};

class RequestMemory : public MemoryProgramTest {
 protected:
  RequestMemory() : MemoryProgramTest("request-memory-admin-key-0123456789", "dep_request_memory") {}
  void prepare_home() override { home_.env().set("WEXO_REQUEST_BODY_BUDGET_MB", "32"); }
};

TEST_P(RequestMemory, BodiesBeingReadShareOneBudget) {
  // The admin key: a token the route's guard refuses would not have its body read at all.
  const std::size_t growth = peak_growth(Framing::length, admin(), 96 * kMiB);
  RecordProperty("peak_growth_mib", std::to_string(growth / kMiB));
  EXPECT_LT(growth, 96 * kMiB) << growth / kMiB << " MiB";
  // Once the callers are gone the budget is whole again.
  const Answer health = call("GET", "/health", std::nullopt, std::nullopt);
  EXPECT_EQ(health.status, 200);
}

INSTANTIATE_TEST_SUITE_P(Dialects, RequestMemory, ::testing::Values(sql::Dialect::sqlite),
                         wexo::testing::program_dialect_name);

// The default body budget (256 MiB) would hold every body these callers send.
class CredentialBeforeBody : public MemoryProgramTest {
 protected:
  CredentialBeforeBody() : MemoryProgramTest("credential-before-body-admin-key-0123456789", "dep_credential_body") {}
};

TEST_P(CredentialBeforeBody, LargeBodiesWithoutACredentialAreNotRead) {
  for (const Framing framing : {Framing::length, Framing::chunked}) {
    SCOPED_TRACE(framing == Framing::length ? "Content-Length" : "chunked");
    const std::size_t growth = peak_growth(framing, std::nullopt, 48 * kMiB);
    RecordProperty(framing == Framing::length ? "peak_growth_mib" : "peak_growth_chunked_mib",
                   std::to_string(growth / kMiB));
    // Holding them would take kConnections * 6 MiB = 240 MiB.
    EXPECT_LT(growth, 48 * kMiB) << growth / kMiB << " MiB";
  }
  const Answer health = call("GET", "/health", std::nullopt, std::nullopt);
  EXPECT_EQ(health.status, 200);
}

TEST_P(CredentialBeforeBody, LargeBodiesWithATokenTheGuardRefusesAreNotRead) {
  for (const Framing framing : {Framing::length, Framing::chunked}) {
    SCOPED_TRACE(framing == Framing::length ? "Content-Length" : "chunked");
    const std::size_t growth = peak_growth(framing, std::string("Bearer junk"), 48 * kMiB);
    RecordProperty(framing == Framing::length ? "peak_growth_mib" : "peak_growth_chunked_mib",
                   std::to_string(growth / kMiB));
    EXPECT_LT(growth, 48 * kMiB) << growth / kMiB << " MiB";
  }
  const Answer health = call("GET", "/health", std::nullopt, std::nullopt);
  EXPECT_EQ(health.status, 200);
}

TEST_P(CredentialBeforeBody, ALargeBodyWithoutAUsableCredentialHasTheGuardsAnswer) {
  const std::string small = R"({"name":"Refused app"})";
  const std::string large = small + std::string(256 * 1024, ' ');
  // Refused before its body is read, and by the route's guard once it is: the same answer.
  for (const std::optional<std::string>& authorization :
       {std::optional<std::string>(), std::optional<std::string>("Basic dXNlcjpwYXNz"),
        std::optional<std::string>("Bearer ")}) {
    SCOPED_TRACE(authorization.value_or("no Authorization"));
    const Answer by_guard = call("POST", "/v1/apps", small, authorization);
    const Answer early = call("POST", "/v1/apps", large, authorization);
    ASSERT_EQ(by_guard.status, 401) << by_guard.body;
    EXPECT_EQ(early.status, 401) << early.body;
    EXPECT_EQ(early.code(), by_guard.code());
    EXPECT_EQ(early.message(), by_guard.message());
  }
  // A chunked body is refused the same way, from its head, once more than 64 KiB of it is in.
  RawConnection caller = RawConnection::connect(port_);
  ASSERT_TRUE(
      caller.send_all(large_body_head(Framing::chunked, std::nullopt) + "100000\r\n" + std::string(80 * 1024, ' ')));
  const std::string answer = caller.read_until("authentication required");
  EXPECT_EQ(answer.rfind("HTTP/1.1 401 ", 0), 0u) << answer;
  EXPECT_NE(answer.find("UNAUTHORIZED"), std::string::npos) << answer;
}

TEST_P(CredentialBeforeBody, ALargeBodyWithACredentialIsRead) {
  const std::string padding(2 * kMiB, ' ');
  const Answer made = call("POST", "/v1/apps", R"({"name":"Large body app"})" + padding);
  EXPECT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.json["app"]["slug"], "large-body-app");

  // Chunked, in two chunks.
  const std::string body = R"({"name":"Chunked body app"})" + padding;
  const std::size_t half = body.size() / 2;
  auto chunk = [](std::string_view bytes) { return fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes); };
  RawConnection caller = RawConnection::connect(port_);
  ASSERT_TRUE(caller.send_all(large_body_head(Framing::chunked, admin()) + chunk(body.substr(0, half)) +
                              chunk(body.substr(half)) + "0\r\n\r\n"));
  const std::string answer = caller.read_until("chunked-body-app");
  EXPECT_EQ(answer.rfind("HTTP/1.1 201 ", 0), 0u) << answer.substr(0, 200);

  // A credential that is no key is refused from the head with the answer the route's guard gives a
  // small body.
  const Answer refused = call("POST", "/v1/apps", R"({"name":"Refused app"})" + padding, "Bearer not-a-key");
  const Answer refused_small = call("POST", "/v1/apps", R"({"name":"Refused app"})", "Bearer not-a-key");
  EXPECT_EQ(refused.status, refused_small.status) << refused.body;
  EXPECT_EQ(refused.code(), refused_small.code());
}

INSTANTIATE_TEST_SUITE_P(Dialects, CredentialBeforeBody, ::testing::Values(sql::Dialect::sqlite),
                         wexo::testing::program_dialect_name);

// App B's key holds as many slow bodies as it can while App A calls; the default budget (256 MiB)
// gives one credential a share of 32 MiB.
class SharedBodyBudget : public chat_program::ChatProgramTest {
 protected:
  void SetUp() override {
    ChatProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const server::db::ProjectRecord other = add_app("other", "owner-2");
    const Answer created =
        call("POST", "/v1/api-keys", R"({"name":"other","projectId":")" + other.id.to_string() + R"("})");
    ASSERT_EQ(created.status, 201) << created.body;
    other_key_ = "Bearer " + created.json["apiKey"]["key"].get<std::string>();
  }
  // The head of App B's chat call declaring a body of kMiB bytes.
  std::string other_chat_head() const {
    return "POST /other/v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Authorization: " +
           other_key_ + "\r\nContent-Length: " + std::to_string(kMiB) + "\r\n\r\n";
  }
  std::string other_key_;
};

TEST_P(SharedBodyBudget, ACallerHoldingSlowBodiesHoldsOnlyItsShareAndIsCut) {
  constexpr int kHeld = 300;
  constexpr int kCalls = 5;
  const auto rss = [&] { return wexo::testing::process_memory_bytes(wexo_->pid(), "VmRSS"); };
  const std::size_t rss_before = rss();
  // Each of App B's bodies arrives but for its last byte, and then nothing more.
  const std::string withheld = other_chat_head() + std::string(kMiB - 1, ' ');
  std::vector<RawConnection> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(RawConnection::connect(port_));
    held.back().send_all(withheld);  // a refused caller's connection may close before all of it is sent
  }
  const auto holding_since = std::chrono::steady_clock::now();

  // App A's 2 MB calls are read and answered meanwhile.
  const std::string large_call = std::string(chat_program::kHello) + std::string(2'000'000, ' ');
  int answered = 0;
  for (int i = 0; i < kCalls; ++i) {
    const Answer answer = chat(large_call);
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    answered += answer.status == 200 ? 1 : 0;
  }
  RecordProperty("app_a_2mb_calls_answered", std::to_string(answered) + "/" + std::to_string(kCalls));
  // App B's next body is refused: its share is held.
  RawConnection next = RawConnection::connect(port_);
  next.send_all(withheld);
  const std::string refused = next.read_until("\r\n\r\n");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused;
  EXPECT_NE(refused.find("retry-after: 1"), std::string::npos) << refused;
  const std::chrono::seconds elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - holding_since);
  ASSERT_LT(elapsed, std::chrono::seconds(10)) << "the calls ran past the bodies' grace";

  // The bodies App B held stop arriving: each is answered 408 once the grace has passed (10 s, then
  // 5 s for a window that brought nothing); the others were refused with 503 at once.
  int timed_out = 0;
  int over_share = 0;
  for (RawConnection& connection : held) {
    std::string reply;
    EXPECT_TRUE(connection.wait_closed(std::chrono::seconds(30), &reply));
    timed_out += reply.starts_with("HTTP/1.1 408 ") ? 1 : 0;
    over_share += reply.starts_with("HTTP/1.1 503 ") ? 1 : 0;
  }
  RecordProperty("app_b_bodies_cut_408", std::to_string(timed_out));
  RecordProperty("app_b_bodies_refused_503", std::to_string(over_share));
  // At most 32 MiB of 1 MiB bodies: fewer when the first bytes of many bodies took the share before
  // any of them had arrived whole.
  EXPECT_GE(timed_out, 1);
  EXPECT_LE(timed_out, 32);
  EXPECT_EQ(timed_out + over_share, kHeld);
  // The budget is whole again: App B's own body is read.
  const Answer after = call("POST", "/other/v1/chat/completions", std::string(kMiB, ' '), other_key_);
  EXPECT_NE(after.status, 503) << after.body;
  std::printf(
      "[ figures  ] App A's 2 MB calls answered %d/%d while App B held %d slow bodies; App B's cut with "
      "408: %d, refused with 503: %d; RSS %zu MiB before, peak %zu MiB, %zu MiB once they were cut\n",
      answered, kCalls, kHeld, timed_out, over_share, rss_before / kMiB,
      wexo::testing::process_memory_bytes(wexo_->pid(), "VmHWM") / kMiB, rss() / kMiB);
}

INSTANTIATE_TEST_SUITE_P(Dialects, SharedBodyBudget, ::testing::Values(sql::Dialect::sqlite),
                         wexo::testing::program_dialect_name);

}  // namespace request_memory_test
}  // namespace wexo::cli
