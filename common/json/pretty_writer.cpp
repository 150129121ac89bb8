/*
 * Recurses through the tree with the current depth and breaks lines only around the contents of
 * non-empty containers. Scalars, empty containers and keys go to the compact writer, so both forms
 * share their escaping and number layout.
 */
#include "common/json/pretty_writer.hpp"

#include "common/json/writer.hpp"

namespace wexo::json {
namespace {

void new_line(std::string& out, std::size_t depth) {
  out.push_back('\n');
  out.append(depth * 2, ' ');
}

void append_at(std::string& out, const Json& value, std::size_t depth) {
  if (value.is_object() && !value.empty()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out.push_back(',');
      first = false;
      // Contents sit one level deeper than their container; its closing bracket returns to the
      // container's own depth.
      new_line(out, depth + 1);
      append_json_string(out, key);
      out.append(": ");
      append_at(out, member, depth + 1);
    }
    new_line(out, depth);
    out.push_back('}');
  } else if (value.is_array() && !value.empty()) {
    out.push_back('[');
    bool first = true;
    for (const Json& element : value) {
      if (!first) out.push_back(',');
      first = false;
      new_line(out, depth + 1);
      append_at(out, element, depth + 1);
    }
    new_line(out, depth);
    out.push_back(']');
  } else {
    append_json(out, value);
  }
}

}  // namespace

// Appends after existing text; indentation starts at depth 0 whatever `out` already holds.
void append_json_pretty(std::string& out, const Json& value) { append_at(out, value, 0); }

std::string write_json_pretty(const Json& value) {
  std::string out;
  append_at(out, value, 0);
  return out;
}

}  // namespace wexo::json
