#include "cli/config/toml_document.hpp"

#include <sstream>

#include <fmt/format.h>

#include "common/json/value.hpp"

// Parse failures come back as values, not exceptions. The packaged toml++ library is built with
// exceptions only, so this one translation unit compiles the parser itself (header-only mode, in
// toml++'s separate no-exceptions namespace).
#undef TOML_HEADER_ONLY
#define TOML_HEADER_ONLY 1
#undef TOML_SHARED_LIB
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace wexo::cli {
namespace {

template <typename T>
std::string toml_text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Converts one node. Nesting is bounded by the TOML parser, which refuses deep documents.
nlohmann::json to_value(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& [key, child] : *node.as_table()) object[std::string(key.str())] = to_value(child);
      return object;
    }
    case toml::node_type::array: {
      nlohmann::json array = nlohmann::json::array();
      for (const toml::node& child : *node.as_array()) array.push_back(to_value(child));
      return array;
    }
    case toml::node_type::string:
      return node.as_string()->get();
    case toml::node_type::integer:
      return json::json_integer(node.as_integer()->get());
    case toml::node_type::floating_point:
      return node.as_floating_point()->get();
    case toml::node_type::boolean:
      return node.as_boolean()->get();
    case toml::node_type::date:
      return toml_text(node.as_date()->get());
    case toml::node_type::time:
      return toml_text(node.as_time()->get());
    case toml::node_type::date_time:
      return toml_text(node.as_date_time()->get());
    case toml::node_type::none:
      break;
  }
  return nullptr;
}

}  // namespace

Result<nlohmann::json, std::string> parse_toml_document(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return unexpected(fmt::format("TOML parse error at line {}, column {}: {}", error.source().begin.line,
                                  error.source().begin.column, error.description()));
  }
  return to_value(parsed.table());
}

}  // namespace wexo::cli
