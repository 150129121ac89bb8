#include "server/websocket/socket_credential_watch.hpp"

#include <algorithm>

namespace wexo::server {

asio::awaitable<void> watch_socket_credential(SocketCredentialWatch watch, async::CancellationToken lapsed) {
  async::Clock& clock = watch.clock ? *watch.clock : async::SystemClock::instance();
  std::optional<async::Clock::steady_time> end;
  if (watch.expires_at) {
    const auto remaining = *watch.expires_at - std::chrono::time_point_cast<Timestamp::duration>(clock.wall_now());
    end = clock.deadline_after(std::max<async::Clock::duration>(
        std::chrono::duration_cast<async::Clock::duration>(remaining), async::Clock::duration::zero()));
  }
  for (;;) {
    const auto next_check = clock.deadline_after(kSocketCredentialRecheck);
    if (end && *end <= next_check) {
      co_await clock.sleep_until(*end);
      break;
    }
    co_await clock.sleep_until(next_check);
    if (!watch.still_valid) continue;
    auto checking = watch.still_valid();
    if (!co_await std::move(checking)) break;
  }
  lapsed.cancel();
  const async::CancellationToken never;
  co_await never.cancelled();
}

}  // namespace wexo::server
