#pragma once
// The Server's TLS identity: which Server clients reach and, when it serves its own self-signed
// certificate, which certificate they pin. Loaded once at start-up from the certificate files of an
// earlier run, or generated for the host of the Server address and stored on the first run.
//
//   WEXO_TRY(std::optional<ServerTlsIdentity> identity, load_or_generate_server_certificate(config));

#include <optional>
#include <string>

#include "common/result.hpp"
#include "server/error/api_error.hpp"
#include "server/settings/server_config.hpp"

namespace wexo::server {

struct ServerTlsIdentity {
  std::string server_url;                  // the configured server.address, unchanged
  std::optional<std::string> certificate;  // base64 (standard, padded) of the certificate's DER bytes
  std::optional<std::string> fingerprint;  // "sha256:" + 64 lower-case hex digits of SHA-256(DER)
  bool operator==(const ServerTlsIdentity&) const = default;
};

// No server_address: no identity and no file touched. No generated_tls: the URL alone. Otherwise,
// when both PEM files exist as regular files, the certificate PEM's first certificate is reused
// (the key file is not read, nor ever rewritten) and the DER base64 file is rewritten only when it
// cannot be read or its trimmed text differs; else a new P-256 key and certificate for the
// address's host are written (certificate PEM, key PEM with mode 0600, DER base64, in that order).
// Every failure is ApiError::invalid with one of: "server certificate could not be read: <reason>",
// "server URL is invalid: <reason>", "server URL needs a host", "server certificate could not be
// generated: <reason>", or the file writer's text.
Result<std::optional<ServerTlsIdentity>, ApiError> load_or_generate_server_certificate(const ServerConfig& settings);

}  // namespace wexo::server
