/*
 * Limits concurrent trace lists with one semaphore for the whole process. A list takes a free turn
 * at once or waits a limited time, and a caller left without one sends the prepared busy answer.
 */
#include "server/api/trace_list_turns.hpp"

#include <memory>
#include <string>
#include <utility>

#include "common/async/clock.hpp"
#include "common/async/timeout.hpp"

namespace wexo::server::api {

namespace {

async::Semaphore& trace_list_turns() {
  // Created on first use and shared by every call; a semaphore per call would limit nothing.
  static const std::shared_ptr<async::Semaphore> turns = std::make_shared<async::Semaphore>(kTraceListsAtOnce);
  return *turns;
}

}  // namespace

asio::awaitable<std::optional<async::Semaphore::Permit>> take_trace_list_turn() {
  async::Semaphore& turns = trace_list_turns();
  // A free turn is taken without setting up a timeout.
  if (auto turn = turns.try_acquire()) co_return std::move(turn);
  auto waiting = async::with_timeout(async::SystemClock::instance(), kTraceListWait, turns.acquire());
  auto waited = co_await std::move(waiting);
  // An empty result means no turn was obtained, so the caller must not start its database read.
  if (!waited) co_return std::nullopt;
  co_return std::move(*waited);
}

net::HttpResponse trace_lists_busy() {
  net::HttpResponse response = net::HttpResponse::json(
      503, std::string(
               R"({"error":{"code":"SERVICE_UNAVAILABLE","message":"too many trace lists are being built at once"}})"));
  response.headers.set("retry-after", "1");
  return response;
}

}  // namespace wexo::server::api
