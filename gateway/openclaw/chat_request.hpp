#pragma once
// The two JSON sides of an OpenClaw chat invocation: the chat completion request built from an
// invocation's input, and the invocation's result read from the completion.
//
//   WEXO_TRY(Json body, build_openclaw_chat_request("main", input));
//   // {"messages":[{"content":"hi","role":"user"}],"model":"openclaw/main","stream":false,"user":"c1"}
//   WEXO_TRY(Json result, openclaw_chat_result("main", input, completion));

#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "common/result.hpp"

namespace wexo::openclaw {

inline constexpr std::string_view kOpenClawMissingMessage = "OpenClaw invocation requires message or input";

// Pass-through: an object input with a member "messages" is copied whole, with "model" set to
// "openclaw/<agent id>" and "stream" to false. Any other input becomes one user message: the trimmed
// string "message" when not blank, else the compact JSON text of a non-null "input", else
// kOpenClawMissingMessage. Its "user" is the session tag: the trimmed "/context/conversationId", or
// "/context/sessionId" only when the conversation id does not exist, when that is a string of 1 to 128
// identifier bytes.
Result<Json, std::string> build_openclaw_chat_request(std::string_view agent_id, const Json& input);

// Pass-through (as above): the completion itself. Otherwise {"agentId", "finishReason" (the value at
// "/choices/0/finish_reason" or null), "reply" (the trimmed string at "/choices/0/message/content"),
// "usage" (the completion's "usage" or null)}; without a non-blank reply,
// "OpenClaw chat completion did not contain a reply".
Result<Json, std::string> openclaw_chat_result(std::string_view agent_id, const Json& input, Json completion);

}  // namespace wexo::openclaw
