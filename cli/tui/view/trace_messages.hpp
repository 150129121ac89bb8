#pragma once
// Display lines of captured trace values: the I/O sections of the trace inspector, conversations
// message by message with coloured role headers and tool calls, embeddings and plain inputs, and a
// generic indented outline of any JSON value. Every operation appends to a caller's list of lines,
// works on borrowed values and keeps nothing between frames.
//
//   toolkit::Text lines;
//   render_io_section(lines, "INPUT", invocation.input_summary, no_color);

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/toolkit/text.hpp"
#include "common/json/value.hpp"

namespace wexo::tui::view {

// One display line holding `text`: its line breaks (with a carriage return before a line feed)
// split it into pieces shown side by side, so no line break reaches the terminal.
toolkit::Line text_line(std::string_view text, toolkit::Style style = {});

// The colour of a role (ASCII case-insensitive): user cyan, assistant green, system and developer
// magenta, tool and function yellow, anything else white; no colour under `no_color`.
toolkit::Style role_style(std::string_view role, bool no_color);

// The section for one captured value: nothing captured, a conversation, a plain input, embeddings,
// or any other data.
void render_io_section(toolkit::Text& lines, std::string_view title, const std::optional<Json>& value, bool no_color);

// The conversation items found in a captured value ("messages", "choices", "input", "output",
// "message", the value itself), possibly none. Pointers into `value`.
std::vector<const Json*> find_chat_messages(const Json& value);
// It has a "role", or its "type" is "message", "tool_use", "tool_call" or "function_call".
bool is_chat_item(const Json& value);
// Some message's "role" is "system" (ASCII case-insensitive).
bool has_system_message(const std::vector<const Json*>& messages);

// One message: its role header and content, then its tool calls.
void render_message(toolkit::Text& lines, const Json& message, bool no_color);
// A role header (bold) and one indented line per text, in the colour of the label.
void render_message_block(toolkit::Text& lines, std::string_view label, const std::vector<std::string>& texts,
                          bool no_color);
// "TOOL  <name>" and its arguments, read as JSON when given as text.
void render_tool_call(toolkit::Text& lines, const Json& call, bool no_color);

// The display texts of a message content (none for null or nothing captured).
std::vector<std::string> content_items(const Json* content);
// The display text of one content part, or none.
std::optional<std::string> content_part_text(const Json& part);

// The generic outline of a value at `indent` spaces; arrays of numbers only are counted, not listed.
void render_json_value(toolkit::Text& lines, const Json& value, std::size_t indent);

}  // namespace wexo::tui::view
