#pragma once
// The realtime socket after admission: one loop per connection that reads one client event at a
// time, answers it with server events, and keeps the connection's conversation (role/content
// messages) and its audio buffer (raw bytes, at most 25 MiB). Committed audio is transcribed
// through the profile's transcription capability and joins the conversation as a user message;
// "response.create" runs one assistant turn (generate_realtime_response) over the conversation.
// The socket closes with 1008 at the session's expiry, and before an event is handled when the API
// key that created the session is found revoked or deleted.

#include <cstddef>
#include <optional>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/websocket.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/release_rows.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server {

inline constexpr std::size_t kRealtimeAudioLimit = 26'214'400;  // 25 MiB of decoded audio

struct RealtimeConnection {
  net::WebSocket socket;
  AppState state;
  db::RealtimeSessionRow session;
  db::ProjectRow project;    // the App the socket was admitted to
  std::string project_slug;  // the route's slug
};

// The message a "conversation.item.create" adds: {"content": the first string `text` (or, for a
// part without `text`, `transcript`) of the item's `content` parts, trimmed, "role": the item's
// string `role`}; none when there is no such string or it is blank.
std::optional<Json> realtime_conversation_message(const Json* item);

// Sends "session.created", then handles client events until the socket ends. Reports nothing.
asio::awaitable<void> run_realtime_session(RealtimeConnection connection);

}  // namespace wexo::server
