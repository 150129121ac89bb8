#pragma once
// The turns of the trace list routes: at most kTraceListsAtOnce pages are built at once across the
// process, each turn held from the database read until the answer has been written, since a page
// holding a trace of 15 MiB takes some 130 MiB at its peak (the stored text, its JSON, the body);
// however many lists are asked for at once, the process holds that many pages' worth. A list waits
// kTraceListWait at most for its turn, then is answered 503 with "Retry-After: 1". A page of small
// traces takes a few milliseconds, so two turns still serve many lists a second.
//
//   auto turn = co_await take_trace_list_turn();
//   if (!turn) co_return trace_lists_busy();

#include <chrono>
#include <cstddef>
#include <optional>

#include "common/async/awaitable.hpp"
#include "common/async/semaphore.hpp"
#include "common/net/http_message.hpp"

namespace wexo::server::api {

inline constexpr std::size_t kTraceListsAtOnce = 2;
inline constexpr std::chrono::seconds kTraceListWait{10};

// A turn, held until the page's answer is built; none when kTraceListWait passed first.
asio::awaitable<std::optional<async::Semaphore::Permit>> take_trace_list_turn();

// 503 SERVICE_UNAVAILABLE "too many trace lists are being built at once", with "Retry-After: 1".
net::HttpResponse trace_lists_busy();

}  // namespace wexo::server::api
