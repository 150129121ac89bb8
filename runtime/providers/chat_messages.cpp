/*
 * Flattens a capability's config into one block of text and puts it at the front of a request's
 * message list. Config of the wrong shape is skipped rather than refused, so only the request body
 * can cause an error. The body is changed in the last step alone, so a refused request is left as
 * it came.
 */
#include "runtime/providers/chat_messages.hpp"

#include "common/text/unicode.hpp"

namespace wexo::runtime {
namespace {

// The trimmed text of a string value, empty for anything else.
std::string_view trimmed_text(const Json& value) {
  if (!value.is_string()) return {};
  return trim_whitespace(value.get_ref<const std::string&>());
}

void append_part(std::string& out, std::string_view part) {
  if (part.empty()) return;
  if (!out.empty()) out += "\n\n";
  out += part;
}

}  // namespace

std::string chat_system_text(const Json& config) {
  std::string text;
  if (!config.is_object()) return text;
  if (const auto prompt = config.find("systemPrompt"); prompt != config.end()) append_part(text, trimmed_text(*prompt));
  const auto files = config.find("files");
  if (files == config.end() || !files->is_object()) return text;
  for (const auto& [name, content] : files->items()) {  // objects keep their keys in ascending order
    const std::string_view body = trimmed_text(content);
    // Tested before the heading is added, because a section holding only its heading would no
    // longer look empty to append_part.
    if (body.empty()) continue;
    std::string section = "# " + name + "\n\n";
    section += body;
    append_part(text, section);
  }
  return text;
}

Result<void, std::string> build_chat_messages(Json& body, const Json& config) {
  if (!body.is_object()) return unexpected(std::string("chat completion request must be an object"));
  std::string text = chat_system_text(config);
  // Returns before the messages check, so a body without messages passes when there is nothing to
  // insert.
  if (text.empty()) return {};
  const auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array()) {
    return unexpected(std::string("chat completion messages must be an array"));
  }
  Json system = Json::object();
  system["role"] = "system";
  system["content"] = std::move(text);
  messages->insert(messages->begin(), std::move(system));
  return {};
}

}  // namespace wexo::runtime
