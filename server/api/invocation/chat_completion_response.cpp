/*
 * Shapes a provider's chat output into a completion body and wraps a body into the 200 answer with
 * its invocation id header. Bodies that already carry choices are restamped with the invocation's
 * id, model and time, and the others are reduced to one assistant message.
 */
#include "server/api/invocation/chat_completion_response.hpp"

#include <chrono>

#include "common/json/member.hpp"
#include "common/json/writer.hpp"

namespace wexo::server::api {

namespace {

std::uint64_t unix_seconds_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

std::string completion_id(const Uuid& invocation_id) { return "chatcmpl-" + invocation_id.to_string(); }

std::string reply_of_object(const Json& output) {
  // `text` is tried only when `reply` is absent, not when it has the wrong type:
  // {"reply":5,"text":"Hi"} yields the whole object as JSON, not "Hi".
  const Json* member = json::find_member(output, "reply");
  if (member == nullptr) member = json::find_member(output, "text");
  if (member != nullptr && member->is_string()) return member->get<std::string>();
  return json::write_json(output);
}

}  // namespace

Json chat_completion_json(const Uuid& invocation_id, const std::string& model, std::string reply) {
  Json message = Json::object();
  message["role"] = "assistant";
  message["content"] = std::move(reply);
  Json choice = Json::object();
  choice["index"] = json::json_unsigned(0);
  choice["message"] = std::move(message);
  choice["finish_reason"] = "stop";
  Json completion = Json::object();
  completion["id"] = completion_id(invocation_id);
  completion["object"] = "chat.completion";
  completion["created"] = json::json_unsigned(unix_seconds_now());
  completion["model"] = model;
  completion["choices"] = Json::array({std::move(choice)});
  return completion;
}

Json chat_completion_response(const Uuid& invocation_id, const std::string& model, Json output) {
  if (output.is_string()) return chat_completion_json(invocation_id, model, std::move(output).get<std::string>());
  if (output.is_object()) {
    const Json* choices = json::find_member(output, "choices");
    // An empty array does not pass through: {"choices":[]} goes on to reply_of_object and becomes
    // the message text {"choices":[]}.
    if (choices != nullptr && choices->is_array() && !choices->empty()) {
      output["id"] = completion_id(invocation_id);
      output["object"] = "chat.completion";
      output["created"] = json::json_unsigned(unix_seconds_now());
      output["model"] = model;
      return output;
    }
    return chat_completion_json(invocation_id, model, reply_of_object(output));
  }
  return chat_completion_json(invocation_id, model, json::write_json(output));
}

Result<net::HttpResponse, ApiError> with_invocation_id_header(const Uuid& invocation_id, const Json& body) {
  return with_invocation_id_header(invocation_id, json::write_json(body));
}

Result<net::HttpResponse, ApiError> with_invocation_id_header(const Uuid& invocation_id, std::string json_text) {
  net::HttpResponse response = net::HttpResponse::json(200, std::move(json_text));
  const std::string id = invocation_id.to_string();
  // The explicit length 3 keeps the NUL in the searched set; built from the literal alone, the
  // view would end before it. The test comes before the header is set, so a value that could break
  // the header line fails as Internal.
  if (id.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return unexpected(ApiError::internal());
  response.headers.set(std::string(kInvocationIdHeader), id);
  return response;
}

}  // namespace wexo::server::api
