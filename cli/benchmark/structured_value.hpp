#pragma once
// The subset of JSON Schema that a replayed chat answer's structured value is checked against:
// "enum", "type", "items", "required" and "properties". Anything else in a schema constrains
// nothing.
//
//   if (auto checked = validate_structured_value(schema, value, "$"); !checked) return checked.error();
//
// Paths name the place of the value: "$" for the root, "$.items" for a member, "$.items[2]" for an
// element.

#include <string>

#include "common/json/value.hpp"
#include "common/result.hpp"

namespace wexo::benchmark {

// The first violation, depth first in this order: enum, type, array elements in index order, then
// for an object the required names in array order and the properties in key order (properties the
// value lacks are skipped; a member whose value is null counts as present).
Result<void, std::string> validate_structured_value(const Json& schema, const Json& value, const std::string& path);

}  // namespace wexo::benchmark
