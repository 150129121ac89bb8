#pragma once
// The secrets folder of a self-hosted Server that serves an address of this machine without
// WEXO_DEPLOYMENT_MODE: one generated file per secret, made once and read on every later start, so
// stored API-key digests and encrypted provider secrets stay valid.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/platform/env.hpp"
#include "common/result.hpp"

namespace wexo::server {

// The four secrets in the order the Server reads them: variable, file name in the secrets folder,
// the generated value's prefix, and the file name in ~/.wexo/local-secrets/ of its local default.
struct ServerSecret {
  std::string_view variable;
  std::string_view secrets_folder_file;
  std::string_view generated_prefix;
  std::string_view local_secret;
};
extern const ServerSecret kServerSecrets[4];

// For each secret in order: a file that exists and is not blank is left as it is; a missing one (a
// missing folder included) or a blank one is replaced by prefix + two random version-4 UUIDs as
// 64 lower-case hex digits + "\n", written 0600 through a temp file and a rename (the folder, when
// created, 0700). Another read failure: "<path> could not be read: <error>"; write errors are
// write_file_with_parents' texts. Files written before a failure stay.
Result<void, std::string> ensure_secret_files(const std::filesystem::path& folder);

// `process` first; where it has nothing, "self-hosted" for WEXO_DEPLOYMENT_MODE and the path of the
// secret's file in `folder` for each secret's <variable>_FILE; nothing for any other name.
EnvLookup secrets_folder_lookup(const std::filesystem::path& folder, EnvLookup process);

}  // namespace wexo::server
