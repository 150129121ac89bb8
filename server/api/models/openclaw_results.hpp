/*
 * Describes the OpenClaw records twice over: plain structs hold the decoded values, and the
 * RecordTraits specializations at the end tie wire keys to their members. The decoders take a Json
 * value that is already parsed. The three result structs nest the agent and file records, whose
 * own traits describe the inner objects. A new wire key needs both a member and an entry in the
 * fields tuple, because a key outside the tuple is skipped without an error.
 */
#pragma once
// The results of the OpenClaw agent list and agent file RPC methods, decoded from the JSON value of a
// response frame. The device identity file's record is gateway/openclaw/stored_identity.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/error.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"

namespace wexo::server::api {

// One agent of "agents.list". Unknown keys are skipped; `model` is a string or an object alike.
struct OpenClawAgent {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> workspace;
  // Kept as raw Json because a typed member could hold only one of the two shapes; a reader has to
  // check the kind first.
  std::optional<Json> model;
};

// One workspace file of "agents.files.*". Unknown keys are skipped.
struct OpenClawAgentFile {
  std::string name;
  // The initializer serves structs built in code; the traits give the codec no default for this
  // key.
  bool missing = false;
  std::optional<std::uint64_t> size;
  // 32 bits of milliseconds run out after about 49.7 days, hence the 64-bit type.
  std::optional<std::uint64_t> updatedAtMs;
  // None and an empty string differ: the first means no content was given, the second is empty
  // content.
  std::optional<std::string> content;
};

struct AgentListResult {
  std::vector<OpenClawAgent> agents;
};
struct AgentFilesResult {
  std::vector<OpenClawAgentFile> files;
};
struct AgentFileResult {
  OpenClawAgentFile file;
};

// The texts the callers put before a decode error of each method's result.
inline constexpr std::string_view kInvalidAgentListPrefix = "OpenClaw returned an invalid agent list: ";
// Each text ends in a colon and a space, so an error's text can follow directly.
inline constexpr std::string_view kInvalidAgentFileListPrefix = "OpenClaw returned an invalid agent file list: ";
inline constexpr std::string_view kInvalidAgentFilePrefix = "OpenClaw returned an invalid agent file: ";
inline constexpr std::string_view kInvalidSavedAgentFilePrefix = "OpenClaw returned an invalid saved agent file: ";

Result<AgentListResult, json::JsonError> agent_list_result_from_value(const Json& value);
Result<AgentFilesResult, json::JsonError> agent_files_result_from_value(const Json& value);
Result<AgentFileResult, json::JsonError> agent_file_result_from_value(const Json& value);
Result<OpenClawAgent, json::JsonError> openclaw_agent_from_value(const Json& value);
Result<OpenClawAgentFile, json::JsonError> openclaw_agent_file_from_value(const Json& value);

}  // namespace wexo::server::api

// The specializations stand after the closed namespace because they belong to a template of
// wexo::json, and ahead of any decode in the including source, since a specialization must be
// declared before its first use.
template <>
struct wexo::json::RecordTraits<wexo::server::api::OpenClawAgent> {
  using T = wexo::server::api::OpenClawAgent;
  static constexpr std::string_view name = "OpenClawAgent";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  // Only id is listed with field: {"id":"main"} decodes to that id and three empty optionals.
  static constexpr auto fields =
      std::tuple{field("id", &T::id), optional("name", &T::name), optional("workspace", &T::workspace),
                 optional("model", &T::model).trailing()};
};

template <>
struct wexo::json::RecordTraits<wexo::server::api::OpenClawAgentFile> {
  using T = wexo::server::api::OpenClawAgentFile;
  static constexpr std::string_view name = "OpenClawAgentFile";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("missing", &T::missing), optional("size", &T::size),
                 optional("updatedAtMs", &T::updatedAtMs), optional("content", &T::content)};
};

template <>
struct wexo::json::RecordTraits<wexo::server::api::AgentListResult> {
  using T = wexo::server::api::AgentListResult;
  static constexpr std::string_view name = "AgentListResult";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("agents", &T::agents)};
};

template <>
struct wexo::json::RecordTraits<wexo::server::api::AgentFilesResult> {
  using T = wexo::server::api::AgentFilesResult;
  static constexpr std::string_view name = "AgentFilesResult";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("files", &T::files)};
};

template <>
struct wexo::json::RecordTraits<wexo::server::api::AgentFileResult> {
  using T = wexo::server::api::AgentFileResult;
  static constexpr std::string_view name = "AgentFileResult";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("file", &T::file)};
};
