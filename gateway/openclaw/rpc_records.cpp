#include "gateway/openclaw/rpc_records.hpp"

#include "common/json/member.hpp"
#include "common/text/unicode.hpp"

namespace wexo::openclaw {
namespace {

const std::string* string_member(const Json& item, std::string_view key) {
  const Json* member = json::find_member(item, key);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::optional<Json> openclaw_tool_catalog_entry(const Json& item) {
  const std::string* raw_id = string_member(item, "id");
  if (raw_id == nullptr) return std::nullopt;
  const std::string id(trim_whitespace(*raw_id));
  if (id.empty()) return std::nullopt;
  Json entry = Json::object();
  const std::string* label = string_member(item, "label");
  const std::string* source = string_member(item, "source");
  const std::string* risk = string_member(item, "risk");
  entry["label"] = label != nullptr ? *label : id;
  entry["source"] = source != nullptr ? *source : std::string("core");
  entry["risk"] = risk != nullptr ? Json(*risk) : Json();
  entry["id"] = id;
  return entry;
}

std::vector<Json> openclaw_tool_catalog_entries(const Json& payload) {
  std::vector<Json> entries;
  const Json* groups = json::find_member(payload, "groups");
  if (groups == nullptr || !groups->is_array()) return entries;
  for (const Json& group : *groups) {
    const Json* tools = json::find_member(group, "tools");
    if (tools == nullptr || !tools->is_array()) continue;
    for (const Json& item : *tools) {
      auto entry = openclaw_tool_catalog_entry(item);
      if (!entry) continue;
      entries.push_back(std::move(*entry));
      if (entries.size() == kMaxOpenClawCatalogTools) return entries;
    }
  }
  return entries;
}

}  // namespace wexo::openclaw
