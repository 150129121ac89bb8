// Captured trace values as display lines: the I/O sections, conversations, messages, content
// parts and tool calls.
#include "cli/tui/view/trace_messages.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cli/tui/view/display_text.hpp"
#include "common/json/reader.hpp"

namespace wexo::tui::view {
namespace {

using toolkit::Color;
using toolkit::Style;

constexpr std::string_view kToolTypes[] = {"tool_use", "tool_call", "function_call"};

// The member `key` of an object, or none (also for a value that is not an object).
const Json* member(const Json& value, std::string_view key) {
  // The pointer returned leads into the given value, so it is good only while that value lives and
  // stays unchanged. The messages collected by find_chat_messages are held in the same way.
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// The order of the keys is their priority. The first one present wins whatever the type of its
// value, so callers must check the type themselves.
const Json* first_member(const Json& value, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const Json* found = member(value, key)) return found;
  }
  return nullptr;
}

// A missing key and a value that is not a string both give null, so callers need one test and no
// exception can arise from a wrong type.
const std::string* text_member(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// The type must match exactly, case included, unlike roles, which are lower-cased before they are
// compared.
bool is_tool_type(const Json& value) {
  const std::string* type = text_member(value, "type");
  return type != nullptr && std::find(std::begin(kToolTypes), std::end(kToolTypes), *type) != std::end(kToolTypes);
}

void push_chat_items(std::vector<const Json*>& out, const Json& array) {
  for (const Json& element : array) {
    if (is_chat_item(element)) out.push_back(&element);
  }
}

Style maybe_colored(Color color, bool no_color) { return no_color ? Style{} : Style::colored(color); }

}  // namespace

Style role_style(std::string_view role, bool no_color) {
  // Case is dropped because render_message_block passes its printed label, such as "ASSISTANT", as
  // the role. A label with no case here, such as "MESSAGE", comes out white.
  const std::string lowered = ascii_lower(role);
  if (lowered == "user") return maybe_colored(Color::Cyan, no_color);
  if (lowered == "assistant") return maybe_colored(Color::Green, no_color);
  if (lowered == "system" || lowered == "developer") return maybe_colored(Color::Magenta, no_color);
  if (lowered == "tool" || lowered == "function") return maybe_colored(Color::Yellow, no_color);
  return maybe_colored(Color::White, no_color);
}

// The shapes are tried from the most specific to the plainest: chat, input, embeddings, then raw
// data. Chat has to precede the input test, since an "input" array may itself hold messages and
// would otherwise be printed as plain JSON.
void render_io_section(toolkit::Text& lines, std::string_view title, const std::optional<Json>& value, bool no_color) {
  const Style header = Style{}.with_bold();
  if (!value) {
    lines.push_back(text_line(fmt::format("{} · NOT CAPTURED", title), header));
    return;
  }
  if (const std::vector<const Json*> messages = find_chat_messages(*value); !messages.empty()) {
    lines.push_back(text_line(fmt::format("{} · CHAT", title), header));
    if (const std::string* model = text_member(*value, "model")) lines.push_back(text_line("MODEL  " + *model));
    bool separate = false;
    // A system prompt beside the messages is drawn first, but only if no message has the system
    // role, so that two system prompts are not shown.
    if (const Json* system = member(*value, "system"); system != nullptr && !has_system_message(messages)) {
      render_message_block(lines, "SYSTEM", content_items(system), no_color);
      separate = true;
    }
    for (const Json* message : messages) {
      // Blank lines go between blocks only: the first block follows the header or model line
      // directly.
      if (separate) lines.emplace_back();
      render_message(lines, *message, no_color);
      separate = true;
    }
    return;
  }
  if (const Json* input = member(*value, "input")) {
    lines.push_back(text_line(fmt::format("{} · TEXT", title), header));
    render_json_value(lines, *input, 0);
    return;
  }
  // The emptiness test must come before front(), which is undefined on an empty array.
  if (const Json* data = member(*value, "data"); data != nullptr && data->is_array() && !data->empty()) {
    if (const Json* embedding = member(data->front(), "embedding"); embedding != nullptr && embedding->is_array()) {
      lines.push_back(text_line(fmt::format("{} · EMBEDDINGS", title), header));
      // Only sizes are printed, not the numbers themselves, and the dimension count is taken from
      // the first vector alone. Three entries whose first holds 16 values read "3 vectors · 16
      // captured dimensions (bounded)".
      const std::size_t dimensions = embedding->size();
      lines.push_back(text_line(fmt::format("{} vectors · {} captured dimensions{}", data->size(), dimensions,
                                            dimensions >= 16 ? " (bounded)" : "")));
      return;
    }
  }
  lines.push_back(text_line(fmt::format("{} · DATA", title), header));
  render_json_value(lines, *value, 0);
}

// Tries the known places in a fixed order and stops at the first that applies, so messages from
// two places are never mixed. An empty result means the value is not chat, and render_io_section
// then tries its other forms.
std::vector<const Json*> find_chat_messages(const Json& value) {
  std::vector<const Json*> out;
  if (const Json* messages = member(value, "messages"); messages != nullptr && messages->is_array()) {
    for (const Json& message : *messages) out.push_back(&message);
    // A "messages" array settles the search even when empty, and its elements are taken without a
    // check for a role or type.
    return out;
  }
  if (const Json* choices = member(value, "choices"); choices != nullptr && choices->is_array()) {
    for (const Json& choice : *choices) {
      // Choices without a message are passed over. If none has one, the search goes on with the
      // later places.
      if (const Json* message = member(choice, "message")) out.push_back(message);
    }
    if (!out.empty()) return out;
  }
  // Unlike "messages", these arrays may hold other things, so only elements that look like chat
  // items are kept. Once "input" yields one, "output" is not looked at.
  for (const std::string_view key : {"input", "output"}) {
    if (const Json* items = member(value, key); items != nullptr && items->is_array()) {
      push_chat_items(out, *items);
      if (!out.empty()) return out;
    }
  }
  // What remains is a single message, either wrapped in "message" or being the value itself, or a
  // bare array of chat items. The wrapped one needs a role, as the key alone could hold ordinary
  // text.
  if (const Json* message = member(value, "message"); message != nullptr && member(*message, "role") != nullptr) {
    out.push_back(message);
  } else if (member(value, "role") != nullptr) {
    out.push_back(&value);
  } else if (value.is_array()) {
    push_chat_items(out, value);
  }
  return out;
}

bool is_chat_item(const Json& value) {
  // A role is enough whatever the type. Without one the type decides, which lets in tool calls
  // listed beside the messages, such as {"type": "function_call"}.
  if (member(value, "role") != nullptr) return true;
  const std::string* type = text_member(value, "type");
  return type != nullptr && (*type == "message" || is_tool_type(value));
}

bool has_system_message(const std::vector<const Json*>& messages) {
  return std::any_of(messages.begin(), messages.end(), [](const Json* message) {
    const std::string* role = text_member(*message, "role");
    return role != nullptr && ascii_lower(*role) == "system";
  });
}

void render_message(toolkit::Text& lines, const Json& message, bool no_color) {
  // A tool call that stands alone has no role or content to show, so it is drawn as a call without
  // a message label above it.
  if (member(message, "role") == nullptr && is_tool_type(message)) {
    render_tool_call(lines, message, no_color);
    return;
  }
  const std::string* role = text_member(message, "role");
  const std::string label = ascii_upper(role != nullptr ? *role : "message");
  const Json* content = member(message, "content");
  // Null content counts as absent, and the refusal text is shown in its place. If that is missing
  // too, content_items gets a null pointer and only the label is drawn.
  const Json* shown = content != nullptr && !content->is_null() ? content : member(message, "refusal");
  render_message_block(lines, label, content_items(shown), no_color);

  // Calls can sit in three places: a list, a single function call, or parts of the content. They
  // are drawn in that order, after the message text, and each of the first two accepts either
  // spelling of its key.
  const Json* calls = member(message, "tool_calls");
  if (calls == nullptr) calls = member(message, "toolCalls");
  if (calls != nullptr && calls->is_array()) {
    for (const Json& call : *calls) render_tool_call(lines, call, no_color);
  }
  const Json* function_call = member(message, "function_call");
  if (function_call == nullptr) function_call = member(message, "functionCall");
  if (function_call != nullptr) render_tool_call(lines, *function_call, no_color);
  if (content != nullptr && content->is_array()) {
    // The text of the content array is already drawn, and a tool part that carries no text left
    // nothing there, so this second pass shows it as a call.
    for (const Json& part : *content) {
      if (is_tool_type(part)) render_tool_call(lines, part, no_color);
    }
  }
}

void render_message_block(toolkit::Text& lines, std::string_view label, const std::vector<std::string>& texts,
                          bool no_color) {
  const Style style = role_style(label, no_color);
  // The label is drawn even when there are no texts, so a message that only calls tools still
  // shows who sent it.
  lines.push_back(text_line(label, style.with_bold()));
  for (const std::string& text : texts) lines.push_back(text_line("  " + text, style));
}

void render_tool_call(toolkit::Text& lines, const Json& call, bool no_color) {
  const Json* function = member(call, "function");
  // The name and arguments may be nested under "function" or lie directly in the call; both shapes
  // are read through the same reference from here on.
  const Json& f = function != nullptr ? *function : call;
  const Json* name = member(f, "name");
  if (name == nullptr) name = member(f, "toolName");
  const std::string shown_name = name != nullptr && name->is_string() ? name->get<std::string>() : "unnamed tool";
  lines.push_back(text_line("TOOL  " + shown_name, role_style("tool", no_color).with_bold()));

  const Json* args = first_member(f, {"arguments", "args", "input"});
  if (args == nullptr) return;
  if (!args->is_string()) {
    render_json_value(lines, *args, 2);
    return;
  }
  // Arguments often arrive as JSON encoded in a string. Text such as {"city":"Rome"} is parsed and
  // drawn like a real object, and text that does not parse is printed as it stands.
  const std::string& text = args->get_ref<const std::string&>();
  if (auto parsed = json::read_json(text)) {
    render_json_value(lines, parsed.value(), 2);
  } else {
    lines.push_back(text_line("  arguments: " + text));
  }
}

// A string gives one item per line, an array one per part that has text, and any other value a
// single item. Null or missing content gives an empty list.
std::vector<std::string> content_items(const Json* content) {
  std::vector<std::string> out;
  if (content == nullptr || content->is_null()) return out;
  if (content->is_array()) {
    for (const Json& part : *content) {
      if (auto text = content_part_text(part)) out.push_back(std::move(*text));
    }
  } else if (content->is_string()) {
    for (const std::string_view line : toolkit::split_lines(content->get_ref<const std::string&>())) {
      out.emplace_back(line);
    }
  } else {
    out.push_back(json_scalar_text(*content));
  }
  return out;
}

// Without a value the caller drops the part. Text is looked for before the type, so an image part
// that also carries text shows the text, while one without it, such as type "image_url", leaves a
// placeholder.
std::optional<std::string> content_part_text(const Json& part) {
  if (part.is_string()) return part.get<std::string>();
  if (!part.is_object()) return std::nullopt;
  if (const Json* text = first_member(part, {"text", "input_text", "output_text", "refusal"});
      text != nullptr && text->is_string()) {
    return text->get<std::string>();
  }
  const std::string* type = text_member(part, "type");
  if (type != nullptr && (type->find("image") != std::string::npos || type->find("media") != std::string::npos)) {
    return std::string("[image/media omitted]");
  }
  return std::nullopt;
}

}  // namespace wexo::tui::view
