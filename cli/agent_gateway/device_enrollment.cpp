/*
 * Asks the Server for a device enrollment and turns the answer into what the pairing panel shows.
 * The pairing worker reads the shared session view and Device Token, which decide between the
 * gateway and the guest request; both go through one common POST and differ in path, bearer and
 * the name used in errors. Failures travel back as texts in the Result, so the worker has an offer
 * or an error to reply with.
 */
#include "cli/agent_gateway/device_enrollment.hpp"

#include <string_view>

#include <boost/asio/this_coro.hpp>

#include "common/text/unicode.hpp"
#include "gateway/control/control_client.hpp"
#include "gateway/control/control_tls.hpp"
#include "gateway/control/control_url.hpp"

namespace wexo::cli {
namespace {

constexpr std::string_view kGatewayEnrollment = "Gateway device enrollment";
constexpr std::string_view kGuestEnrollment = "Guest device enrollment";

// The bytes are copied unchanged, with no decoding; an absent certificate stays absent, so the
// client is built without a pin.
std::optional<std::string> certificate_text(const std::optional<Bytes>& der) {
  if (!der) return std::nullopt;
  return std::string(der->begin(), der->end());
}

// The strings are taken by value because the coroutine uses them across suspensions; `name` is a
// view and must refer to text that outlives the request, as the two constants above do.
asio::awaitable<Result<control::GuestGatewayEnrollment, std::string>> post_enrollment(
    std::string server_address, std::optional<Bytes> server_certificate, std::string path, std::string bearer,
    std::string_view name) {
  WEXO_CO_TRY(Url url, control::join_server_url(server_address, path));
  auto executor = co_await asio::this_coro::executor;
  WEXO_CO_TRY(net::HttpClient client,
              control::build_runtime_control_tls_client(executor, certificate_text(server_certificate)));
  net::HttpClientRequest request;
  request.method = "POST";
  request.url = url.serialize();
  request.headers.set("Authorization", "Bearer " + bearer);
  auto sending = client.send(std::move(request));
  auto answer = co_await std::move(sending);
  // This is the case of no answer at all; an answer with an error status or an invalid body is
  // turned into an error by read_checked_response.
  if (!answer) co_return unexpected(std::string(name) + " request failed: " + answer.error().message);
  co_return control::ControlClient::read_checked_response<control::GuestGatewayEnrollment>(*answer, name);
}

}  // namespace

asio::awaitable<Result<control::GuestGatewayEnrollment, std::string>> request_gateway_device_enrollment(
    std::string server_address, std::optional<Bytes> server_certificate, Uuid deployment_id, std::string device_token) {
  std::string path = "v1/agent-gateway/deployments/" + deployment_id.to_string() + "/enrollments";
  auto posting = post_enrollment(std::move(server_address), std::move(server_certificate), std::move(path),
                                 std::move(device_token), kGatewayEnrollment);
  co_return co_await std::move(posting);
}

asio::awaitable<Result<control::GuestGatewayEnrollment, std::string>> request_guest_device_enrollment(
    std::string server_address, std::optional<Bytes> server_certificate, std::string api_key) {
  auto posting = post_enrollment(std::move(server_address), std::move(server_certificate),
                                 "v1/guest/agent-gateway-enrollments", std::move(api_key), kGuestEnrollment);
  co_return co_await std::move(posting);
}

asio::awaitable<Result<control::GuestGatewayEnrollment, std::string>> request_device_enrollment(
    const SessionViewSlot& session_view, const DeviceTokenSlot& device_token) {
  // The outer result tells whether the slot could be read, the inner optional whether it holds a
  // view. Copying the value out ends the read before the first suspension.
  auto view = session_view.read([](const std::optional<GatewaySessionView>& value) { return value; });
  if (!view) co_return unexpected(std::string("App device pairing state is unavailable"));
  if (!*view) co_return unexpected(std::string("Waiting for the Agent Gateway to select an App"));
  auto token = device_token.read([](const std::optional<std::string>& value) { return value; });
  if (!token) co_return unexpected(std::string("Agent Gateway authorization state is unavailable"));
  GatewaySessionView& current = **view;
  // The token wins: when a token and an API key are both present, the gateway enrollment is
  // requested and the key stays unused.
  if (*token) {
    auto requesting = request_gateway_device_enrollment(current.server_address, current.server_certificate,
                                                        current.deployment_id, std::move(**token));
    co_return co_await std::move(requesting);
  }
  if (current.api_key) {
    auto requesting =
        request_guest_device_enrollment(current.server_address, current.server_certificate, *current.api_key);
    co_return co_await std::move(requesting);
  }
  co_return unexpected(std::string("Waiting for the Agent Gateway to connect before pairing a device"));
}

DevicePairingOffer device_pairing_offer(const control::GuestGatewayEnrollment& enrollment) {
  DevicePairingOffer offer;
  if (enrollment.pairing) {
    // The test trims but the stored text is not trimmed: "  " leaves the endpoint empty, while "
    // host " keeps its spaces. The QR code is copied in either case.
    if (!trim_whitespace(enrollment.pairing->server_url).empty())
      offer.device_endpoint = enrollment.pairing->server_url;
    offer.terminal_qr = enrollment.pairing->pairing_terminal_qr;
  }
  offer.expires_at = enrollment.expires_at;
  offer.enrollment_id = enrollment.enrollment_id;
  return offer;
}

asio::awaitable<void> request_device_pairing(GatewaySharedState shared, DevicePairingReplies replies) {
  // Passing the slots by reference holds because `shared` lives in this coroutine's frame until
  // the request is done.
  auto requesting = request_device_enrollment(*shared.session_view, *shared.device_token);
  auto enrollment = co_await std::move(requesting);
  DevicePairingReply reply = enrollment ? DevicePairingReply(device_pairing_offer(*enrollment))
                                        : DevicePairingReply(unexpected(std::move(enrollment).error()));
  auto sending = replies.send(std::move(reply));
  (void)co_await std::move(sending);
}

}  // namespace wexo::cli
