#pragma once
// Small converters the response views share: a value, or null when there is none. UUIDs as text,
// times as RFC 3339 UTC (0, 3, 6 or 9 fraction digits), integers as the reader would store them.

#include <optional>
#include <string>

#include "common/json/value.hpp"
#include "common/time/rfc3339.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"

namespace wexo::server::api {

inline Json time_json(Timestamp at) { return Json(format_rfc3339(at)); }
inline Json uuid_or_null(const std::optional<Uuid>& id) { return id ? Json(id->to_string()) : Json(nullptr); }
inline Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
inline Json time_or_null(const std::optional<Timestamp>& at) { return at ? time_json(*at) : Json(nullptr); }
inline Json json_or_null(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }
template <typename I>
Json integer_or_null(const std::optional<I>& value) {
  return value ? json::json_integer(*value) : Json(nullptr);
}

}  // namespace wexo::server::api
