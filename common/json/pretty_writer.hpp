#pragma once
// JSON text for people to read: the writer's strings, numbers and key order (ascending bytes), one
// member or element per line, indented by two spaces per level.
//
//   write_json_pretty(read_json(R"({"b":[1,2],"a":{},"c":[]})").value()) ==
//       "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": []\n}"

#include <string>

#include "common/json/value.hpp"

namespace wexo::json {

// No line feed after the last closing bracket; empty objects and arrays as {} and [].
std::string write_json_pretty(const Json& value);
void append_json_pretty(std::string& out, const Json& value);

}  // namespace wexo::json
