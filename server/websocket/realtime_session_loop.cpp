/*
 * Runs one admitted realtime connection from greeting to end. run_realtime_session owns the loop
 * state and starts a detached expiry timer beside run_loop, which reads a message, checks that the
 * session is still admitted and only then passes text to handle_event. The handlers share the
 * conversation and the audio buffer without locking, since each one is awaited before the next
 * receive. Bad input is answered with an error event and the loop goes on; a failed greeting, a
 * failed receive, a close frame or a lost admission ends it.
 */
#include "server/websocket/realtime_session_loop.hpp"

#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/race.hpp"
#include "common/encoding/base64.hpp"
#include "common/json/member.hpp"
#include "common/json/reader.hpp"
#include "common/log/log.hpp"
#include "common/text/unicode.hpp"
#include "server/api/invocation/realtime_response.hpp"
#include "server/auth/api_key.hpp"
#include "server/websocket/realtime_events.hpp"
#include "server/websocket/realtime_transcription.hpp"

namespace wexo::server {

namespace {

constexpr std::uint16_t kPolicyViolation = 1008;
constexpr std::uint16_t kInternalError = 1011;

spdlog::logger& realtime_log() {
  static spdlog::logger& logger = log::get("wexo_server::realtime");
  return logger;
}

// What the loop does after an event.
enum class Next { read, end };

// Holds what the handlers share for one connection. `connection` is a reference to the parameter
// of run_realtime_session, so this state must not outlive that coroutine. `conversation` holds
// role/content objects only, and `audio` holds decoded bytes, never more than kRealtimeAudioLimit.
struct LoopState {
  RealtimeConnection& connection;
  std::string session_id;
  std::vector<Json> conversation;
  Bytes audio;
};

// The event is taken over, so that it lives in this frame while it is written. Callers build the
// awaitable as a named local (see the coroutine note of the architecture).
asio::awaitable<Next> send(LoopState& loop, Json event) {
  auto sending = send_realtime_event(loop.connection.socket, event);
  // A failed send means a broken socket: the next receive ends the loop.
  (void)co_await std::move(sending);
  co_return Next::read;
}

// Takes its strings by value because send_realtime_error_event receives them as views; this frame
// keeps them alive while the send is suspended.
asio::awaitable<Next> send_error(LoopState& loop, std::string code, std::string message) {
  auto sending = send_realtime_error_event(loop.connection.socket, code, message);
  (void)co_await std::move(sending);
  co_return Next::read;
}

Json event_with(std::string_view type, std::string_view key, Json value) {
  Json event = realtime_event(type);
  event[std::string(key)] = std::move(value);
  return event;
}

// Closes the socket with 1008 once the session expires, unless `stop` comes first.
asio::awaitable<void> close_at_expiry(net::WebSocket socket, Timestamp expires_at, async::CancellationToken stop) {
  async::Clock& clock = async::SystemClock::instance();
  // The wall-clock expiry becomes a steady-clock deadline. An expiry 90 seconds ahead sleeps 90
  // seconds; one 5 seconds past gives a negative value, which is raised to zero so that the socket
  // closes at once. A later change of the wall clock does not move this deadline, but
  // session_still_admitted reads the wall clock afresh.
  const auto left = std::chrono::duration_cast<async::Clock::duration>(expires_at - clock.wall_now());
  auto sleeping = clock.sleep_until(clock.deadline_after(std::max(left, async::Clock::duration::zero())));
  auto stopping = stop.cancelled();
  auto racing = async::race(std::move(sleeping), std::move(stopping));
  const std::size_t first = co_await std::move(racing);
  // Index 0 is the sleep. Any other winner means the loop has already ended, so the socket is left
  // alone.
  if (first != 0) co_return;
  auto closing = socket.close(net::WebSocketCloseStatus{kPolicyViolation, "realtime session expired"});
  (void)co_await std::move(closing);
}

// Whether the session may still handle events: unexpired, and its API key (when it had one) still
// present and unrevoked. Otherwise the socket is closed with a status saying why.
asio::awaitable<bool> session_still_admitted(LoopState& loop) {
  RealtimeConnection& c = loop.connection;
  std::optional<net::WebSocketCloseStatus> refusal;
  // Covers a message that was read before the expiry timer closed the socket; the exact moment of
  // expiry already counts as expired.
  if (async::SystemClock::instance().wall_now() >= c.session.expires_at) {
    refusal = net::WebSocketCloseStatus{kPolicyViolation, "realtime session expired"};
  } else if (c.session.api_key_id) {
    // The key is loaded again for each message received, so a revocation takes effect at the next
    // message and not while the connection is idle.
    auto loading = c.state.database.get_api_key(*c.session.api_key_id);
    auto key = co_await std::move(loading);
    if (key && !key->revoked_at) co_return true;
    // A revoked key and a deleted one are both policy closes (1008). Any other lookup failure says
    // nothing about the key, so the session is refused with 1011 instead of being let through.
    if (key || key.error().kind() == ApiError::Kind::NotFound) {
      refusal = net::WebSocketCloseStatus{kPolicyViolation, "API key revoked"};
    } else {
      realtime_log().warn("could not check the realtime session's API key error={}", key.error().debug());
      refusal = net::WebSocketCloseStatus{kInternalError, "Internal server error"};
    }
  } else {
    co_return true;
  }
  // `refusal` is set on each path that gets here, since the admitted cases have already returned.
  auto closing = c.socket.close(std::move(refusal));
  (void)co_await std::move(closing);
  co_return false;
}

asio::awaitable<Next> add_conversation_item(LoopState& loop, const Json& event) {
  const Json* item = json::find_member(event, "item");
  std::optional<Json> message = realtime_conversation_message(item);
  if (!message) {
    auto refusing = send_error(loop, "invalid_item", "Conversation item must contain a text message.");
    co_return co_await std::move(refusing);
  }
  loop.conversation.push_back(std::move(*message));
  // `item` is not null here, because a null item yields no message. The client gets its item back
  // unchanged while the conversation keeps the reduced form: the text "  hi " is echoed with its
  // spaces but stored as "hi".
  auto replying = send(loop, event_with("conversation.item.created", "item", *item));
  co_return co_await std::move(replying);
}

asio::awaitable<Next> append_audio(LoopState& loop, const Json& event) {
  const Json* audio = json::find_member(event, "audio");
  if (audio == nullptr || !audio->is_string()) {
    auto replying = send_error(loop, "invalid_audio", "input_audio_buffer.append requires audio.");
    co_return co_await std::move(replying);
  }
  auto decoded = base64_decode(audio->get_ref<const std::string&>(), Base64::standard);
  // Comparing with the room left cannot wrap around, because the buffer never exceeds the limit.
  // With 26,214,000 bytes held, 400 remain: a chunk of 400 fits, and one of 401 is refused with
  // the buffer unchanged.
  if (!decoded || decoded->size() > kRealtimeAudioLimit - loop.audio.size()) {
    auto replying = send_error(loop, "invalid_audio", "Audio buffer is invalid or exceeds 25 MiB.");
    co_return co_await std::move(replying);
  }
  loop.audio.insert(loop.audio.end(), decoded->begin(), decoded->end());
  // An accepted chunk gets no reply; only refusals are answered.
  co_return Next::read;
}

asio::awaitable<Next> commit_audio(LoopState& loop) {
  if (loop.audio.empty()) {
    auto refusing = send_error(loop, "empty_audio_buffer", "Audio buffer is empty.");
    co_return co_await std::move(refusing);
  }
  RealtimeConnection& c = loop.connection;
  // Resolved before the buffer is taken, so a profile without the capability leaves the audio in
  // place.
  auto resolving = resolve_realtime_transcription(c.state, c.session, loop.session_id);
  auto capability = co_await std::move(resolving);
  if (!capability) {
    auto replying =
        send_error(loop, "transcription_unavailable", "This profile does not have a transcription capability.");
    co_return co_await std::move(replying);
  }
  // Empties the buffer before transcription starts. The audio is gone even if transcription fails,
  // and the client must append it again to retry.
  Bytes audio = std::exchange(loop.audio, Bytes{});
  auto transcribing =
      transcribe_realtime_audio(c.state, c.project, c.project_slug, std::move(*capability), std::move(audio));
  auto transcribed = co_await std::move(transcribing);
  if (!transcribed) {
    auto refusing = send_error(loop, "transcription_failed", transcribed.error().body_message());
    co_return co_await std::move(refusing);
  }
  std::string transcript;
  // A result without a string `text` leaves the transcript empty; the message and the event below
  // are still produced.
  if (const Json* text = json::find_member(*transcribed, "text"); text != nullptr && text->is_string()) {
    transcript = text->get<std::string>();
  }
  Json message = Json::object();
  // Copied, not moved, because the event below still needs the transcript.
  message["content"] = transcript;
  message["role"] = "user";
  loop.conversation.push_back(std::move(message));
  auto replying = send(loop, event_with("conversation.item.input_audio_transcription.completed", "transcript",
                                        Json(std::move(transcript))));
  co_return co_await std::move(replying);
}

asio::awaitable<Next> create_response(LoopState& loop) {
  RealtimeConnection& c = loop.connection;
  auto generating =
      api::generate_realtime_response(c.state, c.session, loop.session_id, c.project_slug, loop.conversation);
  auto generated = co_await std::move(generating);
  // A failed turn returns before anything is appended here, so no assistant message is recorded
  // for it.
  if (!generated) {
    auto refusing = send_error(loop, "response_failed", generated.error().body_message());
    co_return co_await std::move(refusing);
  }
  Json assistant = Json::object();
  assistant["content"] = generated->text;
  assistant["role"] = "assistant";
  loop.conversation.push_back(std::move(assistant));

  const auto response = [&](std::string_view status) {
    Json value = Json::object();
    value["id"] = generated->id;
    value["status"] = std::string(status);
    return value;
  };
  // The whole text exists before the first event is sent, so a single delta carries all of it. For
  // "Hello" the client sees response.created (in_progress), a delta "Hello", a done event with the
  // text "Hello", then response.done (completed), all with the same response id.
  Json delta = realtime_event("response.output_text.delta");
  delta["delta"] = generated->text;
  delta["response_id"] = generated->id;
  Json done = realtime_event("response.output_text.done");
  done["response_id"] = generated->id;
  done["text"] = generated->text;
  const std::array<Json, 4> events = {event_with("response.created", "response", response("in_progress")),
                                      std::move(delta), std::move(done),
                                      event_with("response.done", "response", response("completed"))};
  // `send` ignores failures, so the remaining events are still attempted after one fails; the next
  // receive then ends the loop.
  for (const Json& event : events) {
    auto sending = send(loop, event);
    co_await std::move(sending);
  }
  co_return Next::read;
}

asio::awaitable<Next> handle_event(LoopState& loop, const std::string& text) {
  auto parsed = json::read_json(text);
  // Valid JSON that is not an object, such as [1], is refused in the same way as malformed text.
  if (!parsed || !parsed->is_object()) {
    auto replying = send_error(loop, "invalid_event", "Realtime event is not valid JSON.");
    co_return co_await std::move(replying);
  }
  // The parsed value lives in this frame, so the handlers can hold references into it while they
  // are suspended.
  const Json& event = *parsed;
  const Json* type = json::find_member(event, "type");
  std::string_view name;  // a view into `event`
  // A missing or non-string type leaves `name` empty, which matches no branch and ends as
  // unknown_event.
  if (type != nullptr && type->is_string()) name = type->get_ref<const std::string&>();
  if (name == "session.update") {
    const Json* session = json::find_member(event, "session");
    auto replying = send(loop, event_with("session.updated", "session", session ? *session : Json::object()));
    co_return co_await std::move(replying);
  }
  if (name == "conversation.item.create") {
    auto adding = add_conversation_item(loop, event);
    co_return co_await std::move(adding);
  }
  if (name == "input_audio_buffer.append") {
    auto appending = append_audio(loop, event);
    co_return co_await std::move(appending);
  }
  if (name == "input_audio_buffer.clear") {
    loop.audio.clear();
    auto replying = send(loop, realtime_event("input_audio_buffer.cleared"));
    co_return co_await std::move(replying);
  }
  if (name == "input_audio_buffer.commit") {
    auto committing = commit_audio(loop);
    co_return co_await std::move(committing);
  }
  if (name == "response.create") {
    auto responding = create_response(loop);
    co_return co_await std::move(responding);
  }
  // Events are handled one at a time, so an earlier response.create has already been answered when
  // this is read; the reply is the only effect.
  if (name == "response.cancel") {
    auto replying = send(loop, realtime_event("response.cancelled"));
    co_return co_await std::move(replying);
  }
  auto replying = send_error(loop, "unknown_event", "Unsupported realtime event type.");
  co_return co_await std::move(replying);
}

asio::awaitable<void> run_loop(LoopState& loop) {
  RealtimeConnection& c = loop.connection;
  Json session = Json::object();
  // Rounded down to whole seconds, so the client is never told a time later than the real expiry:
  // 12.9 is reported as 12.
  session["expires_at"] =
      json::json_integer(std::chrono::floor<std::chrono::seconds>(c.session.expires_at).time_since_epoch().count());
  session["id"] = loop.session_id;
  session["modalities"] = Json::array({"text", "audio"});
  session["object"] = "realtime.session";
  const Json created = event_with("session.created", "session", std::move(session));
  auto greeting = send_realtime_event(c.socket, created);
  // Unlike the later sends, a failed greeting ends the session at once, without a receive.
  if (!co_await std::move(greeting)) co_return;
  for (;;) {
    auto receiving = c.socket.receive();
    auto received = co_await std::move(receiving);
    if (!received || received->kind == net::WebSocketMessage::Kind::close) co_return;
    // Checked before the kind of message is looked at, so binary, ping and pong messages also need
    // a session that is still admitted.
    auto checking = session_still_admitted(loop);
    if (!co_await std::move(checking)) co_return;
    // Pings and pongs get this error too, because the socket is accepted with report_pings on.
    if (received->kind != net::WebSocketMessage::Kind::text) {
      auto refusing = send_error(loop, "invalid_event", "Realtime events must be JSON text messages.");
      co_await std::move(refusing);
      continue;
    }
    auto handling = handle_event(loop, received->data);
    if (co_await std::move(handling) == Next::end) co_return;
  }
}

}  // namespace

std::optional<Json> realtime_conversation_message(const Json* item) {
  if (item == nullptr || !item->is_object()) return std::nullopt;
  const Json* role = json::find_member(*item, "role");
  const Json* content = json::find_member(*item, "content");
  if (role == nullptr || !role->is_string() || content == nullptr || !content->is_array()) return std::nullopt;
  for (const Json& part : *content) {
    if (!part.is_object()) continue;
    const Json* text = json::find_member(part, "text");
    // The transcript is tried only when `text` is absent, not when it has the wrong type. For the
    // parts {"text": 5, "transcript": "a"}, {"text": " hi "}, {"text": "yo"}, the first is skipped
    // whole, the second gives "hi" and the third is never read.
    if (text == nullptr) text = json::find_member(part, "transcript");
    if (text == nullptr || !text->is_string()) continue;
    const std::string_view trimmed = trim_whitespace(text->get_ref<const std::string&>());
    // The first string found decides: if it is blank the item is refused, even when a later part
    // has text.
    if (trimmed.empty()) return std::nullopt;
    Json message = Json::object();
    message["content"] = std::string(trimmed);
    message["role"] = *role;
    return message;
  }
  return std::nullopt;
}

asio::awaitable<void> run_realtime_session(RealtimeConnection connection) {
  LoopState loop{connection, connection.session.id.to_string(), {}, {}};
  async::CancellationToken stop;
  auto executor = co_await asio::this_coro::executor;
  // The timer is detached and may finish after this coroutine, so it gets its own copies of the
  // socket, the expiry and the token instead of references into this frame.
  asio::co_spawn(executor, close_at_expiry(connection.socket, connection.session.expires_at, stop), asio::detached);
  // Exceptions stop here, so a throwing handler ends only this session and the cancel below still
  // runs.
  try {
    auto running = run_loop(loop);
    co_await std::move(running);
  } catch (const std::exception& e) {
    realtime_log().warn("realtime session ended with an error error={}", e.what());
  }
  // Wakes the timer once the loop is over; otherwise it would hold its copy of the socket until
  // the session expires.
  stop.cancel();
}

}  // namespace wexo::server
