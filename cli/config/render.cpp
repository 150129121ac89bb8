// Writing a RuntimeConfig as the text of a configuration file.

#include <string_view>

#include "cli/config/runtime_config.hpp"
#include "common/text/toml_string.hpp"
#include "common/text/unicode.hpp"

namespace wexo::cli {
namespace {

// Rendering appends tables and keys to one string in a fixed order, with Writer supplying the TOML
// syntax. A TOML key belongs to the last header above it, so the plain keys of [server] must come
// before the headers of its subtables. A path that is not UTF-8 is skipped and remembered, and the
// finished text is then dropped in favour of an error.
constexpr std::string_view kInvalidPath = "path contains invalid UTF-8 characters";

class Writer {
 public:
  void table(std::string_view header) {
    // A blank line separates tables; the first header gets none.
    if (!text_.empty()) text_ += '\n';
    text_ += header;
    text_ += '\n';
  }
  void key(std::string_view name, std::string_view value) {
    text_ += name;
    text_ += " = ";
    text_ += toml_string(value);
    text_ += '\n';
  }
  void optional_key(std::string_view name, const std::optional<std::string>& value) {
    if (value) key(name, *value);
  }
  bool path_key(std::string_view name, const std::filesystem::path& value) {
    if (!is_valid_utf8(value.native())) return false;
    key(name, value.native());
    return true;
  }
  bool optional_path_key(std::string_view name, const std::optional<std::filesystem::path>& value) {
    // An absent path counts as success, so false means only that a path was not UTF-8.
    return !value || path_key(name, *value);
  }
  // Moves the text out, so this is the last call on a writer.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace

Result<std::string, std::string> render_runtime_config_toml(const RuntimeConfig& config) {
  Writer out;
  bool paths_ok = true;
  if (const auto& server = config.server) {
    out.table("[server]");
    out.key("address", server->address);
    out.optional_key("deployment_id", server->deployment_id);
    out.optional_key("database_url", server->database_url);
    // The &= operator does not short-circuit: later paths are still written after a failure, and
    // one false result stays until the check at the end.
    paths_ok &= out.optional_path_key("database_url_file", server->database_url_file);
    if (server->dashboard) {
      out.table("[server.dashboard]");
      out.key("address", server->dashboard->address);
    }
    for (const RuntimeExtensionConfig& extension : server->runtime_extensions) {
      // Each entry repeats the double-bracket header, which starts a new array element; an empty
      // list writes nothing.
      out.table("[[server.runtime_extensions]]");
      paths_ok &= out.path_key("manifest", extension.manifest);
      out.key("base_url", extension.base_url);
      out.optional_key("credential", extension.credential);
      paths_ok &= out.optional_path_key("credential_file", extension.credential_file);
    }
    if (server->authority) {
      out.table("[server.authority]");
      out.key("url", server->authority->url);
    }
  }
  if (config.gateway) {
    out.table("[gateway]");
    out.key("address", config.gateway->address);
  }
  if (!paths_ok) return unexpected(std::string(kInvalidPath));
  return out.take();
}

RuntimeConfig RuntimeConfig::default_config() {
  RuntimeConfig config;
  config.server = ServerRuntimeConfig{.address = "http://127.0.0.1:6790"};
  config.gateway = GatewayRuntimeConfig{.address = "http://127.0.0.1:6790"};
  return config;
}

}  // namespace wexo::cli
