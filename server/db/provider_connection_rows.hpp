#pragma once
// Rows of `provider_connections`: without the enciphered secret (what every view and list reads),
// and with it (only the code that deciphers secrets reads that one). Decoded by column name.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/value.hpp"
#include "common/sql/row_decoder.hpp"
#include "common/sql/sql_type.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"

namespace wexo::server::db {

struct ProviderConnectionRow {
  Uuid id;
  Uuid project_id;
  std::string provider_key;
  std::string source_kind;  // "registry" or "custom"
  std::string source_key;
  std::string name;
  std::string provider_type;
  std::string base_url;
  Json config;
  std::vector<std::string> secret_keys;       // names of the secrets that hold a value, ascending
  std::optional<std::string> display_secret;  // the masked token
  std::string status;
  std::optional<Timestamp> last_checked_at;
  Timestamp created_at;
  Timestamp updated_at;
};

struct ProviderConnectionSecretRow : ProviderConnectionRow {
  std::string encrypted_secret_json;
};

// The content of one write of a connection; the store chooses `id` and the times.
struct NewProviderConnection {
  std::string provider_key;
  std::string source_kind;
  std::string source_key;
  std::string name;
  std::string provider_type;
  std::string base_url;
  Json config = Json::object();
  std::string encrypted_secret_json;
  std::vector<std::string> secret_keys;
  std::optional<std::string> display_secret;
  std::string status;
};

// The column list of ProviderConnectionRow, for SELECT lists and RETURNING clauses.
#define WEXO_PROVIDER_CONNECTION_COLUMNS                                                           \
  "id, project_id, provider_key, source_kind, source_key, name, provider_type, base_url, config, " \
  "secret_keys, display_secret, status, last_checked_at, created_at, updated_at"
// The same with `encrypted_secret_json`, in the place the secret row reads it.
#define WEXO_PROVIDER_CONNECTION_SECRET_COLUMNS                                                    \
  "id, project_id, provider_key, source_kind, source_key, name, provider_type, base_url, config, " \
  "encrypted_secret_json, secret_keys, display_secret, status, last_checked_at, created_at, updated_at"

}  // namespace wexo::server::db

template <>
struct wexo::sql::RowTraits<wexo::server::db::ProviderConnectionRow> {
  using R = wexo::server::db::ProviderConnectionRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("provider_key", &R::provider_key),
                                             column("source_kind", &R::source_kind),
                                             column("source_key", &R::source_key),
                                             column("name", &R::name),
                                             column("provider_type", &R::provider_type),
                                             column("base_url", &R::base_url),
                                             column("config", &R::config),
                                             column("secret_keys", &R::secret_keys),
                                             column("display_secret", &R::display_secret),
                                             column("status", &R::status),
                                             column("last_checked_at", &R::last_checked_at),
                                             column("created_at", &R::created_at),
                                             column("updated_at", &R::updated_at)};
};

// The columns of ProviderConnectionRow and `encrypted_secret_json`.
template <>
struct wexo::sql::RowTraits<wexo::server::db::ProviderConnectionSecretRow> {
  using R = wexo::server::db::ProviderConnectionSecretRow;
  static Result<R, SqlError> decode(const Row& row) {
    WEXO_TRY(wexo::server::db::ProviderConnectionRow connection,
             decode_row<wexo::server::db::ProviderConnectionRow>(row));
    WEXO_TRY(std::string secret, row.get<std::string>("encrypted_secret_json"));
    R out{std::move(connection)};
    out.encrypted_secret_json = std::move(secret);
    return out;
  }
};
