// The device enrollment that the terminal UI asks for when the user pairs a device: which request
// it makes with which credential, and what it answers.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "cli/agent_gateway/device_enrollment.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::cli {
namespace device_enrollment_test {

// Each view these tests show carries this deployment, and the Gateway-path test expects the same
// text inside the request target, so the two must change together.
const Uuid kDeployment = Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value();
// The answer names the deployment "production", which the views never mention, so a test that sees
// "production" knows it was read from the body. In this raw string `\n` is two characters, a JSON
// escape; the reader turns it into a real newline, which is why the offer is compared with "██\n"
// in an ordinary literal.
constexpr std::string_view kEnrollment =
    R"({"enrollmentId":"77777777-8888-4999-8aaa-bbbbbbbbbbbb","enrollmentToken":"secret","expiresAt":"2030-01-01T00:00:00Z",)"
    R"("deployment":"production","pairing":{"serverUrl":"https://wexo.example.com","pairingUri":"wexo://pair",)"
    R"("pairingDeepLink":"https://wexo.example.com/pair","pairingTerminalQr":"██\n"}})";

// A Server that records the request and answers with `status` and `body`.
class EnrollmentServer {
 public:
  // The handler captures `this` and writes the members below, so it relies on them being
  // constructed before `server_` starts. `status` and `body` are copied into it and serve any
  // number of requests.
  EnrollmentServer(wexo::testing::TestIo& io, int status, std::string body)
      : server_(wexo::testing::start_server(
            io, [this, status, body](net::HttpRequest request) -> asio::awaitable<net::HttpResponse> {
              {
                // The block ends the lock before the response is built. A later request overwrites
                // what an earlier one recorded.
                std::lock_guard lock(mutex_);
                method_ = request.method;
                target_ = request.target;
                // A request without an Authorization header is recorded as "", the same as an
                // empty one.
                authorization_ = std::string(request.headers.get("Authorization").value_or(""));
              }
              net::HttpResponse response;
              response.status = status;
              response.body = body;
              co_return response;
            })) {}

  std::string address() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // Returning by value matters here: the copy is made while the lock is still held.
  std::string target() const {
    std::lock_guard lock(mutex_);
    return target_;
  }
  std::string authorization() const {
    std::lock_guard lock(mutex_);
    return authorization_;
  }
  std::string method() const {
    std::lock_guard lock(mutex_);
    return method_;
  }

 private:
  // Mutable because the const accessors lock it too.
  mutable std::mutex mutex_;
  std::string method_;
  std::string target_;
  std::string authorization_;
  // Declared last so that it is destroyed first, before the mutex and strings its handler uses.
  wexo::testing::RunningServer server_;
};

// The two inputs of an enrollment request. Freshly made, neither holds a value, which is the state
// "no App selected yet".
struct Slots {
  SessionViewSlot view;
  DeviceTokenSlot token;

  // Replaces the whole view, so a test can point the same slots at another server. Without
  // `api_key` the view has no guest credential.
  void show(const std::string& address, std::optional<std::string> api_key) {
    (void)view.write([&](std::optional<GatewaySessionView>& value) {
      // The values are positional and must follow the field order of GatewaySessionView.
      value = GatewaySessionView{address,     std::nullopt, std::move(api_key), std::nullopt, Uuid::new_v4(),
                                 kDeployment, false};
    });
  }
};

// Both credentials are present, so this fixes the precedence: the device token decides path and
// header, and the guest key goes unused. The 201 status counts as success, as 200 does in the next
// test.
TEST(DeviceEnrollment, ADeviceTokenUsesTheGatewayPathEvenBesideAGuestKey) {
  wexo::testing::TestIo io;
  EnrollmentServer server(io, 201, std::string(kEnrollment));
  Slots slots;
  slots.show(server.address(), "guest-api-key");
  set_gateway_device_token(slots.token, "device-token");
  auto enrollment = io.run(request_device_enrollment(slots.view, slots.token));
  ASSERT_TRUE(enrollment.has_value()) << enrollment.error();
  EXPECT_EQ(server.method(), "POST");
  EXPECT_EQ(server.target(), "/v1/agent-gateway/deployments/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d/enrollments");
  EXPECT_EQ(server.authorization(), "Bearer device-token");
  EXPECT_EQ(enrollment->deployment, "production");

  // The endpoint of the offer comes from `pairing.serverUrl` in the answer, not from the loopback
  // address the request went to.
  const DevicePairingOffer offer = device_pairing_offer(*enrollment);
  EXPECT_EQ(offer.device_endpoint, "https://wexo.example.com");
  EXPECT_EQ(offer.terminal_qr, "██\n");
  EXPECT_EQ(offer.expires_at, "2030-01-01T00:00:00Z");
  EXPECT_EQ(offer.enrollment_id, Uuid::parse("77777777-8888-4999-8aaa-bbbbbbbbbbbb").value());
}

// The token slot stays empty, so the guest key is sent instead. Unlike the Gateway path, the guest
// path does not name the deployment.
TEST(DeviceEnrollment, WithoutATokenTheGuestKeyUsesTheGuestPath) {
  wexo::testing::TestIo io;
  EnrollmentServer server(io, 200, std::string(kEnrollment));
  Slots slots;
  slots.show(server.address(), "guest-api-key");
  auto enrollment = io.run(request_device_enrollment(slots.view, slots.token));
  ASSERT_TRUE(enrollment.has_value()) << enrollment.error();
  EXPECT_EQ(server.target(), "/v1/guest/agent-gateway-enrollments");
  EXPECT_EQ(server.authorization(), "Bearer guest-api-key");
}

// Four states that end before a request, each with its own message. A request that was tried and
// failed would give a "request failed" text instead, as the closed port in the next test shows.
TEST(DeviceEnrollment, WhatIsMissingIsSaidAndNothingIsSent) {
  wexo::testing::TestIo io;
  Slots none;
  EXPECT_EQ(io.run(request_device_enrollment(none.view, none.token)).error(),
            "Waiting for the Agent Gateway to select an App");

  Slots pending;  // show_pending_pairing: a view without a guest API key, before any authorization
  show_pending_pairing(pending.view, "http://127.0.0.1:9", std::nullopt, Uuid::new_v4(), kDeployment);
  EXPECT_EQ(io.run(request_device_enrollment(pending.view, pending.token)).error(),
            "Waiting for the Agent Gateway to connect before pairing a device");

  Slots poisoned_view;
  // An exception thrown inside write() reaches the caller and leaves the slot unusable; the next
  // request reports that instead of treating the view as empty.
  try {
    (void)poisoned_view.view.write([](std::optional<GatewaySessionView>&) -> int { throw std::runtime_error("x"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(io.run(request_device_enrollment(poisoned_view.view, poisoned_view.token)).error(),
            "App device pairing state is unavailable");

  Slots poisoned_token;
  // The view is complete and has a guest key, so the token slot is the one thing wrong. An
  // unreadable token slot ends the request; it is not taken for "no token", which would fall back
  // to the guest key.
  poisoned_token.show("http://127.0.0.1:9", "key");
  try {
    (void)poisoned_token.token.write([](std::optional<std::string>&) -> int { throw std::runtime_error("x"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(io.run(request_device_enrollment(poisoned_token.view, poisoned_token.token)).error(),
            "Agent Gateway authorization state is unavailable");
}

TEST(DeviceEnrollment, RefusalsAndBadAnswersAreNamed) {
  wexo::testing::TestIo io;
  EnrollmentServer refusing(io, 403, R"({"error":"forbidden"})");
  Slots slots;
  // No guest key here, so the refusal is that of the Gateway path and its message says "Gateway".
  slots.show(refusing.address(), std::nullopt);
  set_gateway_device_token(slots.token, "device-token");
  EXPECT_EQ(io.run(request_device_enrollment(slots.view, slots.token)).error(),
            "server rejected Gateway device enrollment (HTTP 403)");

  // From here on the token is reset and a guest key is shown, so the messages say "Guest".
  EnrollmentServer garbled(io, 200, "not json");
  slots.show(garbled.address(), "key");
  (void)slots.token.write([](std::optional<std::string>& token) { token.reset(); });
  const std::string error = io.run(request_device_enrollment(slots.view, slots.token)).error();
  // Just the prefix is compared, since the rest is the detail of the failure.
  EXPECT_EQ(error.rfind("server returned invalid Guest device enrollment: ", 0), 0u) << error;

  // Starts a server to learn a port, then lets it go out of scope, so the port is closed when the
  // lambda returns. The text after the last colon is the port: an address ending in ":54321" gives
  // 54321.
  const std::uint16_t closed = [&] {
    EnrollmentServer gone(io, 200, "");
    return static_cast<std::uint16_t>(std::stoi(gone.address().substr(gone.address().rfind(':') + 1)));
  }();
  slots.show("http://127.0.0.1:" + std::to_string(closed), "key");
  const std::string unsent = io.run(request_device_enrollment(slots.view, slots.token)).error();
  EXPECT_EQ(unsent.rfind("Guest device enrollment request failed: ", 0), 0u) << unsent;
}

TEST(DeviceEnrollment, ThePairingWorkerSendsOneReply) {
  wexo::testing::TestIo io;
  EnrollmentServer server(io, 200, std::string(kEnrollment));
  GatewaySharedState shared = GatewaySharedState::create();
  // Room for one reply, so each reply is taken out before the next request is run.
  DevicePairingReplies replies(1);
  io.run(request_device_pairing(shared, replies));
  auto none = replies.try_receive();
  // Two layers: the outer value says whether a reply arrived, the inner one whether it is an offer
  // or an error text.
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->error(), "Waiting for the Agent Gateway to select an App");

  // The view has no guest key; the device token set next is enough to get an offer.
  show_pending_pairing(*shared.session_view, server.address(), std::nullopt, Uuid::new_v4(), kDeployment);
  set_gateway_device_token(*shared.device_token, "device-token");
  io.run(request_device_pairing(shared, replies));
  auto offer = replies.try_receive();
  ASSERT_TRUE(offer.has_value() && offer->has_value());
  EXPECT_EQ((*offer)->expires_at, "2030-01-01T00:00:00Z");

  replies.close();  // the terminal UI is gone: the reply is dropped
  // Nothing is expected of the result: the run has to return although no one can receive the
  // reply.
  io.run(request_device_pairing(shared, replies));
}

}  // namespace device_enrollment_test
}  // namespace wexo::cli
