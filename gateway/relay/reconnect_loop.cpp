/*
 * Keeps the relay connected: it runs one session after another and waits between them for a delay
 * that doubles up to a cap, until a stop, an interrupt or an error that is not retried.
 * run_gateway_relay races that loop against a watch on the registry file and a stop token, and
 * reports which came first. Each session's outcome picks the next delay and what the user is told.
 * The record is changed in place and saved when pairing is required. Config and record are held by
 * reference throughout, so they must outlive the run.
 */
#include "gateway/relay/reconnect_loop.hpp"

#include "common/async/blocking.hpp"
#include "common/async/own_strand.hpp"
#include "common/platform/file_read.hpp"
#include "common/url/url.hpp"
#include "gateway/control/trace_upload_queue.hpp"
#include "gateway/relay/console_output.hpp"
#include "gateway/relay/display_text.hpp"
#include "gateway/relay/pairing_links.hpp"
#include "gateway/server_address.hpp"
#include "gateway/session/session_file.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

namespace wexo::gateway {
namespace {

using namespace std::chrono_literals;
using Delay = std::chrono::nanoseconds;

// With repeated failures a local server is retried after 1, 2, 3 and again 3 seconds, a remote one
// after 1, 2, 4, 8, 16 and 30.
constexpr std::chrono::seconds kLocalCap{3};
constexpr std::chrono::seconds kRemoteCap{30};
constexpr std::chrono::seconds kRegistryPollInterval{2};
constexpr std::size_t kTraceUploadPermits = 4;
constexpr std::string_view kAuthorizationReport = "Authorization required; open the Dashboard to approve this Gateway";

bool is_private_ipv4(const std::array<std::uint8_t, 4>& a) {
  if (a == std::array<std::uint8_t, 4>{0, 0, 0, 0}) return true;
  // The masks keep only the network bits: after 172 a second byte of 20 matches, as 20 & 0xf0 is
  // 16, but 32 does not, so 16 to 31 count. After 100 it is 64 to 127 in the same way.
  return a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xf0) == 16) ||
         (a[0] == 192 && a[1] == 168) || (a[0] == 100 && (a[1] & 0xc0) == 64);
}

bool is_private_ipv6(const std::array<std::uint8_t, 16>& a) {
  const bool leading_zeros = std::all_of(a.begin(), a.begin() + 15, [](std::uint8_t b) { return b == 0; });
  if (leading_zeros && (a[15] == 0 || a[15] == 1)) return true;  // :: and ::1
  // Matches a first byte of fc or fd, whose lowest bit is masked off, and fe followed by 0x80 to
  // 0xbf.
  return (a[0] & 0xfe) == 0xfc || (a[0] == 0xfe && (a[1] & 0xc0) == 0x80);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Delay doubled_within(Delay delay, Delay cap) {
  // Tested against half the maximum first, because doubling a larger value would overflow. A delay
  // of 16 s under a cap of 30 s gives 30 s.
  const Delay doubled = delay > Delay::max() / 2 ? Delay::max() : delay * 2;
  return std::min(doubled, cap);
}

// True when the interrupt came (or its wait failed) before the delay ran out.
asio::awaitable<bool> interrupted_during(async::Clock& clock, Delay delay, const async::CancellationToken& interrupt) {
  if (interrupt.is_cancelled()) co_return true;
  const auto deadline = clock.deadline_after(std::chrono::duration_cast<async::Clock::duration>(delay));
  bool elapsed = false;
  auto sleep = [&]() -> asio::awaitable<void> {
    auto sleeping = clock.try_sleep_until(deadline);
    elapsed = co_await std::move(sleeping);
  };
  auto wait_interrupt = [&]() -> asio::awaitable<void> {
    auto waiting = interrupt.cancelled();
    co_await std::move(waiting);
  };
  try {
    using namespace asio::experimental::awaitable_operators;
    auto racing = sleep() || wait_interrupt();
    co_await std::move(racing);
  } catch (const std::system_error&) {
    co_return true;
  }
  // elapsed stays false when the interrupt wins. The token is asked as well, so an interrupt that
  // comes together with the end of the sleep still counts.
  co_return !elapsed || interrupt.is_cancelled();
}

class ReconnectLoop {
 public:
  ReconnectLoop(const RelaySessionConfig& config, GatewaySessionRecord& record, ReconnectLinks& links,
                async::Clock& clock)
      : config_(config), record_(record), links_(links), clock_(clock) {}

  asio::awaitable<Result<void, std::string>> run() {
    const std::string address = config_.server_url;
    // Worked out once and reused for each session. address is a local of this coroutine, so the
    // job's reference to it stays valid while the job is awaited.
    auto checking = async::run_blocking([&address] { return agent_gateway_connect_url(address); });
    WEXO_CO_TRY(const std::string connect_url, co_await std::move(checking));
    const Delay cap = reconnect_backoff_cap_secs(config_.server_url);
    Delay delay = 1s;
    const auto executor = co_await asio::this_coro::executor;
    // Made outside the loop and given to each session, so the queue outlives a single session and
    // the limit of four permits counts across reconnects.
    auto queue = std::make_shared<control::TraceUploadQueue>(executor, clock_);
    auto permits = std::make_shared<control::TraceUploadPermits>(kTraceUploadPermits);

    for (;;) {
      RelaySessionLinks session_links{.store = links_.store,
                                      .authorization_observer = links_.authorization_observer,
                                      .pairing_observer = links_.pairing_observer,
                                      .guest_app_observer = links_.guest_app_observer,
                                      .trace_queue = queue,
                                      .trace_permits = permits,
                                      .interrupt = links_.interrupt,
                                      .clock = &clock_};
      auto running = run_relay_session(connect_url, config_, record_, std::move(session_links));
      const RelaySessionOutcome outcome = co_await std::move(running);
      // Cancelled from outside (the run's stop, a registry change) or stopped by the embedding: the
      // session's end is part of the stop, so nothing is announced.
      const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
      if (cancellation.cancelled() != asio::cancellation_type::none) co_return Result<void, std::string>{};
      if (links_.stop_requested && links_.stop_requested()) co_return Result<void, std::string>{};

      if (const auto* failed = std::get_if<RelaySessionOutcome::Failed>(&outcome.kind)) {
        // The text names the delay about to be waited, as doubling comes after the wait: a first
        // failure says 1s, the next 2s.
        announce_retry(fmt::format("Agent Gateway connection failed: {}. Retrying in {}s.",
                                   sanitize_display_text(failed->error),
                                   std::chrono::duration_cast<std::chrono::seconds>(delay).count()));
      } else if (const auto* ended = std::get_if<RelaySessionOutcome::Ended>(&outcome.kind)) {
        if (ended->stop) co_return Result<void, std::string>{};
        // An ended session starts the delays over: the loop waits 1 s, and a failure right after
        // that waits 2 s.
        delay = 1s;
        announce_retry("Agent Gateway disconnected; reconnecting in 1s.");
      } else {
        const auto& pairing = std::get<RelaySessionOutcome::PairingRequired>(outcome.kind);
        // Saving the session file is the one step whose failure take_pairing passes on; a link
        // that cannot be resolved is no error.
        WEXO_CO_CHECK(take_pairing(pairing));
        // Used as given, even above the cap; only the doubling after the wait is capped. With 5 s
        // and the local cap, the delay after this one is 3 s.
        delay = pairing.retry_delay;
      }

      auto waiting = interrupted_during(clock_, delay, links_.interrupt);
      if (co_await std::move(waiting)) co_return Result<void, std::string>{};
      delay = doubled_within(delay, cap);
    }
  }

 private:
  void announce_retry(const std::string& text) {
    console_eprintln(config_.quiet, text);
    report_gateway_status(config_.observer, RelayStatus::reconnecting, text);
  }

  Result<void, std::string> take_pairing(const RelaySessionOutcome::PairingRequired& pairing) {
    auto resolved = resolve_pairing_url(config_.server_url, pairing.url);
    // A link that cannot be resolved is kept in its raw form, so pairing goes on and the user
    // still sees it.
    std::string url = resolved ? std::move(resolved).value() : pairing.url;
    // Must be worked out before the stored pairing is overwritten. A repeat of the same request
    // and link is still saved and passed to the pairing observer, but not announced again.
    const bool fresh =
        !record_.pairing || record_.pairing->request_id != pairing.request_id || record_.pairing->auth_url != url;
    record_.pairing = PairingSummary{pairing.request_id, url};
    WEXO_CHECK(persist_gateway_session(config_.session_file, record_, links_.store));
    if (links_.pairing_observer) (*links_.pairing_observer)(record_.pairing);
    if (fresh) {
      console_println(config_.quiet, "\nAuthorization required\n  Dashboard: " + terminal_emphasis(url) +
                                         "\n  Waiting for approval; this Gateway will reconnect automatically.");
      report_gateway_status(config_.observer, RelayStatus::authorization_required, std::string(kAuthorizationReport));
    }
    return {};
  }

  const RelaySessionConfig& config_;
  GatewaySessionRecord& record_;
  ReconnectLinks& links_;
  async::Clock& clock_;
};

asio::awaitable<Result<void, std::string>> run_loop(const RelaySessionConfig& config, GatewaySessionRecord& record,
                                                    ReconnectLinks links) {
  async::Clock& clock = links.clock ? *links.clock : async::SystemClock::instance();
  ReconnectLoop loop(config, record, links, clock);
  auto running = loop.run();
  co_return co_await std::move(running);
}

}  // namespace

// Goes by how the address is written, so a host name that leads to a private network gets the
// remote cap unless it is localhost or ends in .local. An address that does not parse gets the
// remote cap too.
std::chrono::seconds reconnect_backoff_cap_secs(std::string_view server_address) {
  auto parsed = Url::parse(server_address);
  if (!parsed || !parsed->has_host() || parsed->host().empty()) return kRemoteCap;
  const std::string host = lower(parsed->host());
  if (host == "localhost") return kLocalCap;
  if (host.size() >= 6 && host.ends_with(".local")) return kLocalCap;
  if (auto v4 = parsed->ipv4()) return is_private_ipv4(*v4) ? kLocalCap : kRemoteCap;
  if (auto v6 = parsed->ipv6()) return is_private_ipv6(*v6) ? kLocalCap : kRemoteCap;
  return kRemoteCap;
}

asio::awaitable<Result<void, std::string>> run_reconnect_loop(const RelaySessionConfig& config,
                                                              GatewaySessionRecord& record, ReconnectLinks links) {
  auto looping = run_loop(config, record, std::move(links));
  auto running = async::on_own_strand(std::move(looping));
  co_return co_await std::move(running);
}

// Failures give an empty string, so to the watch a missing, oversized or unreadable file looks the
// same as an empty one.
std::string read_registry_bytes(const std::filesystem::path& registry_file) {
  std::error_code error;
  // Only a regular file is opened: a FIFO at the path would block the read.
  if (!std::filesystem::is_regular_file(registry_file, error)) return {};
  const auto size = std::filesystem::file_size(registry_file, error);
  if (error || size > kMaxSettingsFileBytes) return {};
  std::ifstream in(registry_file, std::ios::binary);
  if (!in) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  return bytes;
}

// Compares contents, not file times, with the bytes given at the start: a rewrite with equal
// contents is ignored, and a change undone between two reads goes unseen. Deleting a file that had
// contents counts as a change.
asio::awaitable<void> watch_provider_registry(std::filesystem::path registry_file, std::string initial,
                                              async::Clock& clock) {
  for (;;) {
    co_await clock.sleep_for(kRegistryPollInterval);
    auto reading = async::run_blocking([&registry_file] { return read_registry_bytes(registry_file); });
    if (co_await std::move(reading) != initial) co_return;
  }
}

namespace {

asio::awaitable<GatewayRelayResult> race_gateway_relay(const RelaySessionConfig& config, GatewaySessionRecord& record,
                                                       ReconnectLinks links, std::filesystem::path registry_file,
                                                       std::string registry_bytes, async::CancellationToken stop) {
  if (stop.is_cancelled()) co_return GatewayRelayResult{GatewayRelayResult::End::stop_requested, {}};
  async::Clock& clock = links.clock ? *links.clock : async::SystemClock::instance();
  // Written by the loop branch and used only if that branch wins, since a cancelled loop can also
  // return a success.
  Result<void, std::string> loop_result;
  auto loop = [&]() -> asio::awaitable<void> {
    auto running = run_reconnect_loop(config, record, links);
    loop_result = co_await std::move(running);
  };
  auto watch = [&]() -> asio::awaitable<void> {
    auto watching = watch_provider_registry(registry_file, registry_bytes, clock);
    co_await std::move(watching);
  };
  auto stopped = [&]() -> asio::awaitable<void> {
    auto waiting = stop.cancelled();
    co_await std::move(waiting);
  };
  // The winner decides; the others were cancelled and may have ended in any way.
  using namespace asio::experimental::awaitable_operators;
  // The winner's index follows the order here: 0 for the loop, 1 for the registry, 2 for the stop.
  // Changing the order means changing the checks below.
  auto racing = loop() || watch() || stopped();
  const auto winner = co_await std::move(racing);
  GatewayRelayResult result;
  if (winner.index() == 0) {
    result.end = GatewayRelayResult::End::loop_finished;
    result.loop = std::move(loop_result);
  } else {
    result.end =
        winner.index() == 1 ? GatewayRelayResult::End::registry_changed : GatewayRelayResult::End::stop_requested;
  }
  co_return result;
}

}  // namespace

asio::awaitable<GatewayRelayResult> run_gateway_relay(const RelaySessionConfig& config, GatewaySessionRecord& record,
                                                      ReconnectLinks links, std::filesystem::path registry_file,
                                                      std::string registry_bytes, async::CancellationToken stop) {
  auto racing = race_gateway_relay(config, record, std::move(links), std::move(registry_file),
                                   std::move(registry_bytes), std::move(stop));
  // The three branches share locals of race_gateway_relay by reference; on one strand they do not
  // run at the same time.
  auto running = async::on_own_strand(std::move(racing));
  co_return co_await std::move(running);
}

}  // namespace wexo::gateway
