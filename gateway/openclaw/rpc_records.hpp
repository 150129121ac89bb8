#pragma once
// What the OpenClaw Gateway's RPC replies are read into: agent files, agents, and the entries of
// the tools catalog. Members the tables do not name are ignored; null counts as absent for the
// optional ones; the unsigned members refuse negative numbers and numbers with a fraction.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/value.hpp"

namespace wexo::openclaw {

// One file of an agent's workspace as the gateway gives it.
struct OpenClawAgentFile {
  std::string name;
  bool missing = false;  // the gateway reports the file as absent
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> updated_at_ms;
  std::optional<std::string> content;
};

// One agent of the gateway; `model` is kept as given (a text, an object, ...).
struct OpenClawAgent {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> workspace;
  std::optional<Json> model;
};

struct AgentFilesResult {
  std::vector<OpenClawAgentFile> files;
};
struct AgentFileResult {
  OpenClawAgentFile file;
};
struct AgentListResult {
  std::vector<OpenClawAgent> agents;
};

// At most this many catalog entries are read from one tools catalog.
inline constexpr std::size_t kMaxOpenClawCatalogTools = 256;

// The catalog entry of one tool item: {"id","label","risk","source"}, or none when the item's "id"
// is not a text with something left after trimming. "label" is the item's text label as given (an
// empty one too) else the trimmed id; "source" its text source as given else "core"; "risk" its text
// risk as given else null.
std::optional<Json> openclaw_tool_catalog_entry(const Json& item);

// The entries of a "tools.catalog" payload: every "groups[].tools[]" item in order, those without a
// usable id skipped, the first kMaxOpenClawCatalogTools kept. Other shapes contribute nothing.
std::vector<Json> openclaw_tool_catalog_entries(const Json& payload);

}  // namespace wexo::openclaw

template <>
struct wexo::json::RecordTraits<wexo::openclaw::OpenClawAgentFile> {
  using T = wexo::openclaw::OpenClawAgentFile;
  static constexpr std::string_view name = "OpenClawAgentFile";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr bool array_form = false;
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("missing", &T::missing), optional("size", &T::size),
                 optional("updatedAtMs", &T::updated_at_ms), optional("content", &T::content)};
};

template <>
struct wexo::json::RecordTraits<wexo::openclaw::OpenClawAgent> {
  using T = wexo::openclaw::OpenClawAgent;
  static constexpr std::string_view name = "OpenClawAgent";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{field("id", &T::id), optional("name", &T::name),
                                            optional("workspace", &T::workspace), optional("model", &T::model)};
};

template <>
struct wexo::json::RecordTraits<wexo::openclaw::AgentFilesResult> {
  using T = wexo::openclaw::AgentFilesResult;
  static constexpr std::string_view name = "AgentFilesResult";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{field("files", &T::files)};
};

template <>
struct wexo::json::RecordTraits<wexo::openclaw::AgentFileResult> {
  using T = wexo::openclaw::AgentFileResult;
  static constexpr std::string_view name = "AgentFileResult";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{field("file", &T::file)};
};

template <>
struct wexo::json::RecordTraits<wexo::openclaw::AgentListResult> {
  using T = wexo::openclaw::AgentListResult;
  static constexpr std::string_view name = "AgentListResult";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{field("agents", &T::agents)};
};
