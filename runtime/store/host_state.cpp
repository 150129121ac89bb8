// Host state: small named JSON values the host keeps in the runtime store.

#include "runtime/store/sqlite_runtime_store.hpp"

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/text/unicode.hpp"
#include "runtime/store/store_values.hpp"

#include <fmt/format.h>

namespace wexo::runtime {

using store_detail::store_failure;

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// 1 to MAX_HOST_STATE_KEY_BYTES bytes of UTF-8 without control characters.
Result<void, RuntimeError> check_host_state_name(std::string_view label, std::string_view name) {
  bool valid = !name.empty() && name.size() <= MAX_HOST_STATE_KEY_BYTES;
  for (std::size_t pos = 0; valid && pos < name.size();) {
    const std::optional<char32_t> c = decode_utf8(name, pos);
    valid = c.has_value() && !is_control(*c);
  }
  if (!valid) return unexpected(store_failure(fmt::format("invalid host state {}", label)));
  return {};
}

Result<void, RuntimeError> check_host_state_names(std::string_view name_space, std::string_view key) {
  WEXO_CHECK(check_host_state_name("namespace", name_space));
  return check_host_state_name("state key", key);
}

}  // namespace

Result<std::optional<Json>, RuntimeError> SqliteRuntimeStore::get_host_state(std::string_view name_space,
                                                                             std::string_view key) {
  WEXO_CHECK(check_host_state_names(name_space, key));
  return with_connection([&](sql::SqliteConnection& connection) -> Result<std::optional<Json>, RuntimeError> {
    auto rows = connection.query("SELECT value_json FROM runtime_host_state WHERE namespace = $1 AND state_key = $2",
                                 {sql::Param::text(std::string(name_space)), sql::Param::text(std::string(key))});
    if (!rows) return unexpected(store_error(rows.error()));
    if (rows->empty()) return std::optional<Json>();
    auto text = rows->row(0).at<std::string>(0);
    if (!text) return unexpected(store_failure(text.error().message));
    auto value = json::read_json(*text);
    if (!value) return unexpected(store_failure(value.error().text()));
    return std::optional<Json>(std::move(*value));
  });
}

Result<void, RuntimeError> SqliteRuntimeStore::put_host_state(std::string_view name_space, std::string_view key,
                                                              const Json& value) {
  WEXO_CHECK(check_host_state_names(name_space, key));
  std::string text = json::write_json(value);
  if (text.size() > MAX_HOST_STATE_VALUE_BYTES) return unexpected(store_failure("host state is too large"));
  WEXO_TRY(sql::Param now, store_detail::now_param());
  return with_connection([&](sql::SqliteConnection& connection) -> Result<void, RuntimeError> {
    auto upserted = connection.query(
        "INSERT INTO runtime_host_state(namespace, state_key, value_json, updated_at_ms) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT(namespace, state_key) DO UPDATE SET value_json = excluded.value_json, "
        "updated_at_ms = excluded.updated_at_ms",
        {sql::Param::text(std::string(name_space)), sql::Param::text(std::string(key)),
         sql::Param::text(std::move(text)), std::move(now)});
    if (!upserted) return unexpected(store_error(upserted.error()));
    return {};
  });
}

}  // namespace wexo::runtime
