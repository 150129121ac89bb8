#pragma once
// The JSON of the comparison listing: compact, members in the records' declared order, every absent
// value written as null except the device's backend and os, which are left out; route maps with
// their keys ascending; times as RFC 3339 in UTC with the shortest exact fraction; a non-finite
// double as null.

#include <span>
#include <string>

#include "common/json/value.hpp"
#include "server/comparisons/comparison_rows.hpp"

namespace wexo::server::comparisons {

OrderedJson comparison_run_json(const RuntimeComparisonRun& run);
OrderedJson comparison_json(const RuntimeComparison& comparison);
// {"comparisons":[...]}
OrderedJson comparison_list_json(std::span<const RuntimeComparison> comparisons);

std::string serialize_comparison_run(const RuntimeComparisonRun& run);
std::string serialize_comparison(const RuntimeComparison& comparison);
std::string serialize_comparison_list(std::span<const RuntimeComparison> comparisons);

}  // namespace wexo::server::comparisons
