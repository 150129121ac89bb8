#pragma once
// The gateway session file: the session record written to a JSON file of the caller's choosing,
// {"version":5,"session":{...}} (the record's members in declared order, absent ones left out; the
// identity with its private key and the Device Token included). The system writes it and never
// reads it back.
//
// The file holds a private key and a Device Token: it is written through a new temp file beside it
// (random name, opened O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600, removed on failure), fsynced and renamed
// over the target, so the target is never torn and a stale temp file never blocks a later save.
// Missing folders are created 0700.

#include <filesystem>
#include <optional>

#include "common/result.hpp"
#include "gateway/session/session_record.hpp"
#include "gateway/session/stored_session.hpp"

namespace wexo::gateway {

inline constexpr std::uint32_t kGatewaySessionFileVersion = 5;

// The file's whole content.
struct GatewaySessionFile {
  std::uint32_t version = kGatewaySessionFileVersion;
  GatewaySessionRecord session;
};

// Validates the record (its text on failure, nothing touched), then writes the file. A path
// without a parent (empty, or a root) gives "session path must have a parent directory"; a bare
// file name is written in the current folder. Errors of the file system are
// write_file_with_parents' texts.
Result<void, std::string> write_gateway_session_file(const std::filesystem::path& path,
                                                     const GatewaySessionRecord& record);

// Saves the record where the gateway keeps it: in the store when one is given, else in the session
// file when a path is given, else nowhere.
Result<void, std::string> persist_gateway_session(const std::optional<std::filesystem::path>& session_file,
                                                  const GatewaySessionRecord& record,
                                                  const std::optional<GatewaySessionStore>& store);

}  // namespace wexo::gateway

namespace wexo::json {

template <>
struct RecordTraits<gateway::GatewaySessionFile> {
  using T = gateway::GatewaySessionFile;
  static constexpr std::string_view name = "GatewaySessionFile";
  static constexpr auto fields = std::tuple{field("version", &T::version), field("session", &T::session)};
};

}  // namespace wexo::json
