/*
 * Saves a gateway session record, choosing between a store and a JSON file; the file path
 * validates and encodes the record before anything is written.
 */
#include "gateway/session/session_file.hpp"

#include "common/platform/file_write.hpp"

namespace wexo::gateway {

Result<void, std::string> write_gateway_session_file(const std::filesystem::path& path,
                                                     const GatewaySessionRecord& record) {
  WEXO_CHECK(validate_gateway_session_record(record));
  if (path.empty() || path.relative_path().empty()) {
    return unexpected(std::string("session path must have a parent directory"));
  }
  // The content is complete in memory before the write, which uses the secret mode because it
  // includes private keys.
  const std::string content = json::encode_record(GatewaySessionFile{kGatewaySessionFileVersion, record});
  return write_file_with_parents(path, content, FileWriteMode::secret);
}

Result<void, std::string> persist_gateway_session(const std::optional<std::filesystem::path>& session_file,
                                                  const GatewaySessionRecord& record,
                                                  const std::optional<GatewaySessionStore>& store) {
  // A failed store save is returned as it is; the session file is not tried as a fallback.
  if (store) return save_stored_gateway_session(*store, record);
  if (session_file) return write_gateway_session_file(*session_file, record);
  // Having nowhere to save counts as success.
  return {};
}

}  // namespace wexo::gateway
