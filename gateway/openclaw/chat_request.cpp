/*
 * Translates a gateway invocation into an OpenClaw chat request, and the completion back into the
 * invocation's result. Both directions choose between pass-through and the single-message form by
 * looking at the input, so the caller must give openclaw_chat_result the same input the request
 * was built from.
 */
#include "gateway/openclaw/chat_request.hpp"

#include <algorithm>
#include <optional>

#include "common/json/member.hpp"
#include "common/json/pointer.hpp"
#include "common/json/writer.hpp"
#include "common/text/unicode.hpp"
#include "gateway/protocol/field_checks.hpp"
#include "gateway/session/session_helpers.hpp"

namespace wexo::openclaw {
namespace {

constexpr std::size_t kMaxSessionTagBytes = 128;

// Only the member's presence counts; its value is not checked here and is forwarded as it stands.
bool is_pass_through(const Json& input) { return json::find_member(input, "messages") != nullptr; }

std::string model_of(std::string_view agent_id) { return "openclaw/" + std::string(agent_id); }

std::optional<std::string> message_text(const Json& input) {
  if (auto message = json::trimmed_string_member(input, "message")) return message;
  const Json* nested = json::find_member(input, "input");
  if (nested == nullptr || nested->is_null()) return std::nullopt;
  // A string is written as JSON too, so an "input" of "hi" is sent with its quotation marks.
  return json::write_json(*nested);
}

std::optional<std::string> session_tag(const Json& input) {
  const Json* tag = json::find_pointer(input, "/context/conversationId");
  // The fallback depends on existence, not validity: a conversation id that is blank, too long or
  // no string gives no tag, even beside a usable session id.
  if (tag == nullptr) tag = json::find_pointer(input, "/context/sessionId");
  if (tag == nullptr || !tag->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(tag->get_ref<const std::string&>());
  if (trimmed.empty() || trimmed.size() > kMaxSessionTagBytes ||
      !std::all_of(trimmed.begin(), trimmed.end(), protocol::is_identifier_byte)) {
    // A tag that breaks the rule is dropped without an error; the request then goes out without
    // "user".
    return std::nullopt;
  }
  return std::string(trimmed);
}

Json copy_or_null(const Json* value) { return value == nullptr ? Json(nullptr) : *value; }

}  // namespace

Result<Json, std::string> build_openclaw_chat_request(std::string_view agent_id, const Json& input) {
  if (is_pass_through(input)) {
    Json request = input;
    // Set after the copy, so these two values replace any "model" or "stream" the input brought
    // along.
    request["model"] = model_of(agent_id);
    request["stream"] = false;
    return request;
  }
  auto text = message_text(input);
  if (!text) return unexpected(std::string(kOpenClawMissingMessage));
  Json message = Json::object({{"content", std::move(*text)}, {"role", "user"}});
  Json request =
      Json::object({{"messages", Json::array({std::move(message)})}, {"model", model_of(agent_id)}, {"stream", false}});
  if (auto user = session_tag(input)) request["user"] = std::move(*user);
  return request;
}

Result<Json, std::string> openclaw_chat_result(std::string_view agent_id, const Json& input, Json completion) {
  if (is_pass_through(input)) return completion;
  // Stays empty when the content is missing or no string, which leaves the error to
  // require_openclaw_reply.
  std::optional<std::string> reply;
  if (const Json* content = json::find_pointer(completion, "/choices/0/message/content");
      content && content->is_string()) {
    reply = std::string(trim_whitespace(content->get_ref<const std::string&>()));
  }
  WEXO_TRY(std::string text, gateway::require_openclaw_reply(std::move(reply)));
  return Json::object({{"agentId", std::string(agent_id)},
                       {"finishReason", copy_or_null(json::find_pointer(completion, "/choices/0/finish_reason"))},
                       {"reply", std::move(text)},
                       {"usage", copy_or_null(json::find_member(completion, "usage"))}});
}

}  // namespace wexo::openclaw
