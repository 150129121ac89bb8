#pragma once
// The two JSON reshapings of capability execution's chat road: a free-form capability input becomes
// an OpenAI-style chat request, and the provider's chat answer becomes a dialogue-shaped output.
// Both are pure and never fail.
//
//   chat_request_from_input("helper", "Hi")
//     -> {"messages":[{"content":"Hi","role":"user"}],"model":"helper","stream":false}
//   dialogue_output(completion whose first message says "{\"dialogue\":\"Hi\"}") -> {"dialogue":"Hi"}
//   dialogue_output(completion whose first message says "Hi")                 -> {"dialogue":"Hi"}

#include <string>

#include "common/json/value.hpp"

namespace wexo::server::api {

// [{"role":"user","content":text}]: the input's own text when it is a string, else its compact JSON.
Json single_user_message(const Json& input);

// An input whose `messages` is an array is a chat request already: its "model" and "stream" (false)
// are set, every other member kept. Any other input becomes {"model", "stream": false, "messages":
// single_user_message(input)}.
Json chat_request_from_input(const std::string& model, Json input);

// {"dialogue": text}.
Json dialogue_object(std::string text);

// An output with a `dialogue` or `stateChanges` member, or without a string content in its first
// choice's message, is returned unchanged. Otherwise that content: the JSON object it parses into,
// or else dialogue_object of the text.
Json dialogue_output(Json output);

}  // namespace wexo::server::api
