#pragma once
// The value forms shared by the response views: UUIDs as 36 lower-case characters, timestamps as
// RFC 3339 in UTC with the shortest exact fraction, integers as the reader would store them, and
// absent values as null.

#include <concepts>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.hpp"
#include "common/time/rfc3339.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"

namespace wexo::server::api {

inline Json uuid_json(const Uuid& id) { return Json(id.to_string()); }
inline Json time_json(Timestamp at) { return Json(format_rfc3339(at)); }

inline Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
inline Json optional_json(const std::optional<Timestamp>& value) { return value ? time_json(*value) : Json(nullptr); }
inline Json optional_json(const std::optional<Uuid>& value) { return value ? uuid_json(*value) : Json(nullptr); }
inline Json optional_json(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }
template <std::integral I>
Json optional_json(const std::optional<I>& value) {
  return value ? json::json_integer(*value) : Json(nullptr);
}

inline Json uuid_array_json(const std::vector<Uuid>& ids) {
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(ids.size());
  for (const Uuid& id : ids) items.push_back(uuid_json(id));
  return out;
}

}  // namespace wexo::server::api
