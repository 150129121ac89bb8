/*
 * Turns profile rows into response JSON by two paths that must agree. The object path fills a Json
 * key by key; for versions and capabilities the const& view copies the row and hands it to the
 * _owned form, which moves the documents out. The text path writes a version straight into a
 * string, head first and tail second, and has to order the keys itself. A change to the members of
 * a version therefore belongs in both profile_version_json_owned and the append functions.
 */
#include "server/api/models/profile_views.hpp"

#include <charconv>
#include <string_view>

#include "common/json/writer.hpp"
#include "server/api/models/view_values.hpp"

namespace wexo::server::api {

Json agent_profile_json(const db::AgentProfileRow& row) {
  // The order of the assignments is free, since Json sorts its keys: activeVersionId leads the
  // written text although id is set first.
  Json out = Json::object();
  out["id"] = Json(row.id.to_string());
  out["projectId"] = optional_json(row.project_id);
  out["slug"] = row.slug;
  out["name"] = row.name;
  out["description"] = optional_json(row.description);
  out["activeVersionId"] = optional_json(row.active_version_id);
  out["archivedAt"] = optional_json(row.archived_at);
  out["createdAt"] = time_json(row.created_at);
  out["updatedAt"] = time_json(row.updated_at);
  return out;
}

Json profile_version_json(const db::ProfileVersionRow& row) {
  // The temporary copy is what gets moved from, so the caller's row stays whole.
  return profile_version_json_owned(db::ProfileVersionRow(row));
}

Json profile_version_json_owned(db::ProfileVersionRow&& row) {
  Json out = Json::object();
  out["id"] = Json(row.id.to_string());
  out["profileId"] = Json(row.profile_id.to_string());
  out["versionNumber"] = json::json_integer(row.version_number);
  // From here the row gives up its four documents and its content hash; the caller must not read
  // them afterwards.
  out["persona"] = std::move(row.persona);
  out["runtime"] = std::move(row.runtime);
  out["presentation"] = std::move(row.presentation);
  out["source"] = std::move(row.source);
  out["contentHash"] = std::move(row.content_hash);
  out["changeSummary"] = optional_json(row.change_summary);
  out["archivedAt"] = optional_json(row.archived_at);
  out["createdAt"] = time_json(row.created_at);
  return out;
}

namespace {

// `"key":` with the key already in its written form (plain ASCII, nothing to escape).
void append_key(std::string& out, std::string_view key, bool first = false) {
  // The comma goes before a member, so the tail's first key brings the comma that joins it to the
  // head.
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void append_time(std::string& out, Timestamp at) { json::append_json_string(out, format_rfc3339(at)); }

}  // namespace

void append_profile_version_head(std::string& out, const db::ProfileVersionRow& row) {
  // The members in the writer's order, ascending bytes of the keys: "archivedAt" comes first.
  out += '{';
  // The flag drops the leading comma, which would otherwise follow the opening brace.
  append_key(out, "archivedAt", true);
  if (row.archived_at) {
    append_time(out, *row.archived_at);
  } else {
    out += "null";
  }
}

// The keys are ordered by hand in ascending bytes: "presentation" comes before "profileId" because
// e sorts before o. Nothing here reads archived_at, so a kept tail still fits when only that value
// changes.
void append_profile_version_tail(std::string& out, const db::ProfileVersionRow& row) {
  append_key(out, "changeSummary");
  if (row.change_summary) {
    json::append_json_string(out, *row.change_summary);
  } else {
    out += "null";
  }
  append_key(out, "contentHash");
  json::append_json_string(out, row.content_hash);
  append_key(out, "createdAt");
  append_time(out, row.created_at);
  append_key(out, "id");
  json::append_json_string(out, row.id.to_string());
  append_key(out, "persona");
  json::append_json(out, row.persona);
  append_key(out, "presentation");
  json::append_json(out, row.presentation);
  append_key(out, "profileId");
  json::append_json_string(out, row.profile_id.to_string());
  append_key(out, "runtime");
  json::append_json(out, row.runtime);
  append_key(out, "source");
  json::append_json(out, row.source);
  append_key(out, "versionNumber");
  char digits[16];
  // to_chars writes no terminating null; the returned pointer marks the end, so version 12 appends
  // exactly two characters.
  out.append(digits, std::to_chars(digits, digits + sizeof digits, row.version_number).ptr);
  out += '}';
}

Json profile_capability_json(const db::ProfileCapabilityRow& row) {
  return profile_capability_json_owned(db::ProfileCapabilityRow(row));
}

Json profile_capability_json_owned(db::ProfileCapabilityRow&& row) {
  Json out = Json::object();
  out["id"] = Json(row.id.to_string());
  out["profileVersionId"] = Json(row.profile_version_id.to_string());
  out["kind"] = std::move(row.kind);
  out["providerType"] = std::move(row.provider_type);
  out["providerKey"] = std::move(row.provider_key);
  out["resourceId"] = optional_json(row.resource_id);
  out["config"] = std::move(row.config);
  out["inputSchema"] = std::move(row.input_schema);
  out["outputSchema"] = std::move(row.output_schema);
  out["createdAt"] = time_json(row.created_at);
  return out;
}

Json profile_rollout_json(const db::ProfileRolloutRow& row) {
  Json out = Json::object();
  out["profileId"] = Json(row.profile_id.to_string());
  out["profileVersionId"] = Json(row.profile_version_id.to_string());
  out["weightBps"] = json::json_integer(row.weight_bps);
  out["createdAt"] = time_json(row.created_at);
  out["updatedAt"] = time_json(row.updated_at);
  return out;
}

Json agent_profile_summary_json(const db::ActiveProfileSummary& summary) {
  Json out = Json::object();
  out["id"] = Json(summary.id.to_string());
  out["slug"] = summary.slug;
  out["name"] = summary.name;
  out["description"] = optional_json(summary.description);
  out["version"] = json::json_integer(summary.version_number);
  // Here "capabilities" holds only the kind strings, unlike the full objects in
  // profile_version_detail_json; starting from an array makes an empty list [] and not null.
  Json kinds = Json::array();
  for (const std::string& kind : summary.capability_kinds) kinds.push_back(kind);
  out["capabilities"] = std::move(kinds);
  out["presentation"] = summary.presentation;
  return out;
}

Json profile_version_detail_json(const db::ProfileVersionRow& version,
                                 const std::vector<db::ProfileCapabilityRow>& capabilities) {
  Json out = Json::object();
  // The bare function name lets the compiler deduce View, which works only while
  // profile_capability_json has a single overload.
  out["capabilities"] = json_array_of(capabilities, profile_capability_json);
  out["version"] = profile_version_json(version);
  return out;
}

}  // namespace wexo::server::api
