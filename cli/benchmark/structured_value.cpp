#include "cli/benchmark/structured_value.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "cli/benchmark/json_lookup.hpp"

namespace wexo::benchmark {
namespace {

using Failure = Unexpected<std::string>;

// Whether a "type" name admits the value; names this check does not know admit everything. An
// integer is a number written without fraction or exponent, so 2.0 is not one.
bool type_admits(std::string_view type, const Json& value) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "number") return value.is_number();
  if (type == "integer") return value.is_number_integer();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  return true;
}

}  // namespace

Result<void, std::string> validate_structured_value(const Json& schema, const Json& value, const std::string& path) {
  if (const Json* allowed = json_member(schema, "enum"); allowed && allowed->is_array()) {
    const bool listed = std::any_of(allowed->begin(), allowed->end(),
                                    [&](const Json& option) { return json::json_equal(option, value); });
    if (!listed) return Failure(fmt::format("chat structured output violates enum at {}", path));
  }
  if (const Json* type = json_member(schema, "type"); type && type->is_string()) {
    if (!type_admits(type->get_ref<const std::string&>(), value)) {
      return Failure(fmt::format("chat structured output has the wrong type at {}", path));
    }
  }
  if (value.is_array()) {
    if (const Json* items = json_member(schema, "items")) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        auto checked = validate_structured_value(*items, value[i], fmt::format("{}[{}]", path, i));
        if (!checked) return checked;
      }
    }
  }
  if (value.is_object()) {
    if (const Json* required = json_member(schema, "required"); required && required->is_array()) {
      for (const Json& name : *required) {
        if (name.is_string() && !value.contains(name.get_ref<const std::string&>())) {
          return Failure(fmt::format("chat structured output is missing required field {}.{}", path,
                                     name.get_ref<const std::string&>()));
        }
      }
    }
    if (const Json* properties = json_member(schema, "properties"); properties && properties->is_object()) {
      for (const auto& [name, property] : properties->items()) {
        const Json* member = json_member(value, name);
        if (!member) continue;
        auto checked = validate_structured_value(property, *member, fmt::format("{}.{}", path, name));
        if (!checked) return checked;
      }
    }
  }
  return {};
}

}  // namespace wexo::benchmark
