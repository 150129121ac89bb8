#include "server/api/invocation/capability_chat_io.hpp"

#include "common/json/member.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace wexo::server::api {

Json single_user_message(const Json& input) {
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = input.is_string() ? input.get<std::string>() : json::write_json(input);
  Json messages = Json::array();
  messages.push_back(std::move(message));
  return messages;
}

Json chat_request_from_input(const std::string& model, Json input) {
  if (const Json* messages = json::find_member(input, "messages"); messages != nullptr && messages->is_array()) {
    input["model"] = model;
    input["stream"] = false;
    return input;
  }
  Json request = Json::object();
  request["model"] = model;
  request["stream"] = false;
  request["messages"] = single_user_message(input);
  return request;
}

Json dialogue_object(std::string text) {
  Json dialogue = Json::object();
  dialogue["dialogue"] = std::move(text);
  return dialogue;
}

Json dialogue_output(Json output) {
  if (json::find_member(output, "dialogue") != nullptr || json::find_member(output, "stateChanges") != nullptr) {
    return output;
  }
  const Json* choices = json::find_member(output, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return output;
  const Json* message = json::find_member(choices->front(), "message");
  const Json* content = message != nullptr ? json::find_member(*message, "content") : nullptr;
  if (content == nullptr || !content->is_string()) return output;
  std::string text = content->get<std::string>();
  if (auto parsed = json::read_json(text); parsed && parsed->is_object()) return std::move(parsed).value();
  return dialogue_object(std::move(text));
}

}  // namespace wexo::server::api
