// Reading a configuration file, with the one-time upgrade of the earlier form.

#include "cli/config/legacy_upgrade.hpp"

#include <fmt/format.h>

#include "cli/config/toml_document.hpp"
#include "cli/config/validate.hpp"
#include "common/json/member.hpp"
#include "common/text/unicode.hpp"
#include "common/token_prefixes.hpp"

namespace wexo::cli {
namespace {

namespace ip = boost::asio::ip;

constexpr std::string_view kDefaultAddress = "http://127.0.0.1:6790";

// The table under `key`, or null when the key is missing or holds something else.
const Json* table_at(const Json& document, std::string_view key) {
  const Json* found = json::find_member(document, key);
  return found != nullptr && found->is_object() ? found : nullptr;
}
Json* table_at(Json& document, std::string_view key) {
  Json* found = json::find_member(document, key);
  return found != nullptr && found->is_object() ? found : nullptr;
}

bool has_key(const Json* table, std::string_view key) { return table && table->contains(key); }

// The App id of a legacy [gateway] table: none when there is no `app_id`; an error when it is there
// but is not "wexo_app_" followed by 64 hexadecimal digits.
Result<std::optional<std::string>, std::string> legacy_app_id(const Json& document) {
  const Json* gateway = table_at(document, "gateway");
  if (!has_key(gateway, "app_id")) return std::optional<std::string>();
  const Json& value = gateway->at("app_id");
  if (!value.is_string()) return unexpected(std::string("legacy gateway.app_id must be a string"));
  const std::string& text = value.get_ref<const std::string&>();
  if (!text.starts_with(kAppIdPrefix)) {
    return unexpected(std::string("legacy gateway.app_id must start with wexo_app_"));
  }
  if (!is_app_id(text)) return unexpected(std::string("legacy gateway.app_id is invalid"));
  return std::optional<std::string>(text);
}

bool has_legacy_mark(const Json& document, bool has_app_id) {
  const Json* server = table_at(document, "server");
  const Json* gateway = table_at(document, "gateway");
  for (std::string_view key : {"api_addr", "listener", "tls", "guest_bootstrap"}) {
    if (has_key(server, key)) return true;
  }
  return has_key(gateway, "guest_bootstrap") || has_app_id || document.contains("version");
}

// Removes `key` from `table`, returning its value when it was a string.
std::optional<std::string> take_string(Json& table, std::string_view key) {
  const auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  std::optional<std::string> text;
  if (it->is_string()) text = it->get<std::string>();
  table.erase(it);
  return text;
}

void upgrade_server_table(Json& server) {
  server.erase("guest_bootstrap");
  const std::optional<std::string> api_addr = take_string(server, "api_addr");
  std::optional<std::string> listener;
  if (const auto it = server.find("listener"); it != server.end()) {
    if (const Json* table = it->is_object() ? &*it : nullptr; has_key(table, "address")) {
      if (const Json& address = table->at("address"); address.is_string()) listener = address.get<std::string>();
    }
    server.erase(it);
  }
  server.erase("tls");
  if (server.contains("address")) return;
  if (api_addr) {
    server["address"] = *api_addr;
  } else if (listener) {
    server["address"] = legacy_listener_address(*listener);
  } else {
    server["address"] = std::string(kDefaultAddress);
  }
}

// Rewrites a legacy document into the current form.
Result<Json, std::string> upgrade_document(Json document) {
  if (const auto it = document.find("version"); it != document.end()) {
    const bool one = it->is_number_integer() && it->get<std::int64_t>() == 1;
    document.erase(it);
    if (!one) return unexpected(std::string("legacy Wexo runtime configuration version must be 1"));
  }
  if (Json* server = table_at(document, "server")) upgrade_server_table(*server);
  if (Json* gateway = table_at(document, "gateway")) {
    gateway->erase("guest_bootstrap");
    gateway->erase("app_id");
    if (!gateway->contains("address")) (*gateway)["address"] = std::string(kDefaultAddress);
  }
  return document;
}

std::string invalid_file(const std::filesystem::path& path, std::string_view reason) {
  return fmt::format("Wexo runtime configuration {} is invalid: {}", path.string(), reason);
}

}  // namespace

std::string legacy_listener_address(std::string_view listener) {
  const std::string_view text = trim_whitespace(listener);
  std::optional<SocketAddress> socket = parse_socket_address(text);
  if (!socket) return fmt::format("http://{}", text);
  if (socket->address.is_unspecified()) {
    socket->address =
        socket->address.is_v4() ? ip::address(ip::address_v4::loopback()) : ip::address(ip::address_v6::loopback());
  }
  return "http://" + socket->to_string();
}

Result<ParsedRuntimeConfig, std::string> parse_runtime_config(const std::filesystem::path& path, std::string_view text,
                                                              const HostResolver& resolver) {
  auto document = parse_toml_document(text);
  if (!document) return unexpected(invalid_file(path, document.error()));

  auto current = RuntimeConfig::from_toml_table(*document);
  if (current) {
    WEXO_TRY(RuntimeConfig config, validate_runtime_config(path, std::move(*current), resolver, ConfigSource::file));
    return ParsedRuntimeConfig{std::move(config), false};
  }

  WEXO_TRY(const std::optional<std::string> app_id, legacy_app_id(*document));
  if (!has_legacy_mark(*document, app_id.has_value())) {
    return unexpected(invalid_file(path, config_read_error_text(current.error())));
  }
  WEXO_TRY(const Json upgraded, upgrade_document(std::move(*document)));
  auto config = RuntimeConfig::from_toml_table(upgraded);
  if (!config) {
    return unexpected(
        fmt::format("legacy Wexo runtime configuration is invalid: {}", config_read_error_text(config.error())));
  }
  config->app_id = app_id;
  WEXO_TRY(RuntimeConfig valid, validate_runtime_config(path, std::move(*config), resolver, ConfigSource::file));
  return ParsedRuntimeConfig{std::move(valid), true};
}

}  // namespace wexo::cli
