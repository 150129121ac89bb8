// The TOML configuration reader and the -c/--config overrides. The input is a configuration text,
// then optionally a NUL byte and override texts, one a line. Name look-ups answer loopback without
// asking the system, so no input reaches the network.
//
// A configuration that reads renders to a text that reads back to the same configuration.

#include "cli/config/legacy_upgrade.hpp"
#include "cli/config/overrides.hpp"
#include "cli/config/runtime_config.hpp"
#include "cli/config/toml_document.hpp"
#include "fuzz/fuzz_target.hpp"
#include "fuzz/loopback_resolver.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace wexo;

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

void require_render_round_trip(const cli::RuntimeConfig& config) {
  auto rendered = cli::render_runtime_config_toml(config);
  if (!rendered) return;  // a path that is not UTF-8 text
  auto tree = cli::parse_toml_document(*rendered);
  WEXO_FUZZ_REQUIRE(tree.has_value(), "a rendered configuration is not TOML");
  auto again = cli::RuntimeConfig::from_toml_table(*tree);
  WEXO_FUZZ_REQUIRE(again.has_value(), "a rendered configuration does not read back");
  cli::RuntimeConfig expected = config;
  expected.app_id.reset();  // never part of the document
  WEXO_FUZZ_REQUIRE(*again == expected, "a rendered configuration reads back different");
}

}  // namespace

WEXO_FUZZ_TARGET(config) {
  const std::string_view input = fuzz::as_text(data, size);
  const auto split = input.find('\0');
  const std::string_view text = input.substr(0, split);
  const std::vector<std::string> overrides =
      split == std::string_view::npos ? std::vector<std::string>() : split_lines(input.substr(split + 1));
  const std::filesystem::path path = "/nonexistent/wexo/config.toml";

  auto tree = cli::parse_toml_document(text);
  if (tree) {
    if (auto config = cli::RuntimeConfig::from_toml_table(*tree)) {
      require_render_round_trip(*config);
    } else {
      (void)cli::config_read_error_text(config.error());
    }
    Json edited = *tree;
    for (const std::string& line : overrides) {
      if (auto parsed = cli::parse_config_override(line))
        (void)cli::set_override_value(edited, parsed->path, parsed->value);
    }
  }

  auto parsed = cli::parse_runtime_config(path, text, fuzz::loopback_resolver);
  if (!parsed) return 0;
  require_render_round_trip(parsed->config);
  if (auto applied = cli::apply_config_overrides(path, parsed->config, overrides, fuzz::loopback_resolver)) {
    require_render_round_trip(*applied);
  }
  return 0;
}
