#pragma once
// The stored OpenClaw device identity: one small JSON file per (project, provider key) under the
// base folder, created on the first connection and only read afterwards.
//
//   WEXO_TRY(auto identity, load_or_create_openclaw_device_identity(home, project_id, provider_key));
//
// Location: <base>/identities/openclaw/<64 hex digits>.json, the digits being the SHA-256 of a fixed
// domain tag, a zero byte, the project id, a zero byte and the provider key: no part of the input
// ever becomes part of the path. The file holds the private key: it is created 0600 (folders 0700)
// through an exclusive temp file that is fsynced and then hard-linked to the final name, so a
// reader never sees a partial file and an existing identity is never replaced.
//
// File form, members in this order, two-space indentation, one line feed at the end:
//   {
//     "version": 1,
//     "deviceId": "<64 hex digits>",
//     "publicKey": "<43 characters of base64url>",
//     "privateKeyPkcs8": "<the PKCS#8 v2 document in base64url without padding>",
//     "createdAtMs": 1700000000000
//   }
// Reading takes the members in any order; a missing, repeated or unknown member is refused.

#include "common/json/error.hpp"
#include "common/result.hpp"
#include "gateway/openclaw/device_signer.hpp"
#include "gateway/openclaw/stored_identity.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace wexo::openclaw {

inline constexpr std::size_t MAX_OPENCLAW_IDENTITY_FILE_BYTES = 65'536;
// Never change: identities already on disk are found by it.
inline constexpr std::string_view kOpenClawIdentityPathTag = "wexo.openclaw.device-identity.v1";

// Messages of this module (those ending in ": " are followed by the system's error text).
inline constexpr std::string_view kIdentityLockUnavailable = "OpenClaw device identity lock is unavailable";
inline constexpr std::string_view kIdentityFolderFailed = "could not create OpenClaw identity directory: ";
inline constexpr std::string_view kIdentityInspectFailed = "could not inspect OpenClaw device identity: ";
inline constexpr std::string_view kIdentityFileInvalid = "OpenClaw device identity file is invalid";
inline constexpr std::string_view kIdentityReadFailed = "could not read OpenClaw device identity: ";
inline constexpr std::string_view kIdentityVersionUnsupported = "OpenClaw device identity version is unsupported";
inline constexpr std::string_view kIdentityKeyMismatch = "OpenClaw device identity key material does not match";
inline constexpr std::string_view kIdentityGenerateFailed = "could not generate OpenClaw device identity";
inline constexpr std::string_view kClockBeforeEpoch = "system clock is before the Unix epoch";
inline constexpr std::string_view kClockTooLarge = "system clock value is too large";
inline constexpr std::string_view kIdentityCreateFailed = "could not create OpenClaw device identity: ";
inline constexpr std::string_view kIdentityWriteFailed = "could not write OpenClaw device identity: ";
inline constexpr std::string_view kIdentityPersistFailed = "could not persist OpenClaw device identity: ";
inline constexpr std::string_view kIdentityInstallFailed = "could not install OpenClaw device identity: ";

// The identity file of a project's OpenClaw provider connection.
std::filesystem::path openclaw_identity_path(const std::filesystem::path& base, std::string_view project_id,
                                             std::string_view provider_key);

// Loads the identity, or creates and stores a new one when no file exists. Blocking (file I/O and
// one process-wide lock that serialises every load and creation): call it through run_blocking.
// A file that fails a check is reported and left as it is, never repaired or replaced.
Result<OpenClawDeviceIdentity, std::string> load_or_create_openclaw_device_identity(const std::filesystem::path& base,
                                                                                    std::string_view project_id,
                                                                                    std::string_view provider_key);

// The file text of a record (the form above).
std::string encode_stored_identity(const StoredIdentity& stored);
// Reads file text; any fault is the codec's error (the loader reports them all as
// kIdentityFileInvalid). Accepts only an object.
Result<StoredIdentity, json::JsonError> decode_stored_identity(std::string_view text);

// Writes a new identity file at `path` (its folder must exist) through an exclusive temp file
// "." + name + "." + UUID + ".tmp" beside it, fsynced, then hard-linked to `path`: fails with
// kIdentityInstallFailed when `path` exists. The temp name is always removed.
Result<void, std::string> write_openclaw_device_identity_file(const std::filesystem::path& path,
                                                              const StoredIdentity& stored);

}  // namespace wexo::openclaw
