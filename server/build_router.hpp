#pragma once
// The Server's route table: every path and method route, their body limits and the fallback. It is
// what wires the Server's folders together: the router (server/router/) over the handlers of the
// route folders (api/, console/, monitor/, runtime_extensions/, comparisons/, websocket/).

#include "server/router/router.hpp"

namespace wexo::server {

inline constexpr std::size_t kFeedbackBodyLimit = 16 * 1024;
inline constexpr std::size_t kTraceObservationsBodyLimit = 128 * 1024;
inline constexpr std::size_t kComparisonBodyLimit = 1024 * 1024;
inline constexpr std::size_t kConsoleSessionBodyLimit = 4 * 1024;

// The router over `state` with the whole table and console_fallback. Never fails.
router::Router build_router(AppState state);

}  // namespace wexo::server

namespace wexo::server::router {

// The handler of a route whose handler is not built yet: a body over the route's limit is 413 as a
// body extractor would answer, anything else 501 "not implemented".
RouteHandler not_built();

}  // namespace wexo::server::router
