#pragma once
// The Console's compiled-in files (page, hashed stylesheet and script, two brand images), the rule
// that maps a request path to one of them, and their answers.

#include <optional>
#include <span>
#include <string_view>

#include "common/net/http_message.hpp"

namespace wexo::server::console {

struct ConsoleAsset {
  std::string_view path;  // relative, compared byte for byte: "index.html", "assets/main-<hash>.css"
  std::string_view content_type;
  std::string_view body;  // bytes in the program image
};

// The five files, the page first (generated at build time from server/console/web).
std::span<const ConsoleAsset> console_assets();

// The file whose path equals `path` exactly.
const ConsoleAsset* find_console_asset(std::string_view path);

// False for an empty path, one beginning with "/", holding a backslash, or with an empty, "." or
// ".." piece between slashes; true otherwise.
bool is_safe_relative_path(std::string_view path);

// The path of the file a request URI names: "/" and deep links under "apps", "project" or "pair" (no
// dot anywhere) are the page; a file's own path (trailing slashes ignored) is that file; the query is
// ignored and nothing is percent-decoded. None for everything else.
std::optional<std::string_view> resolve_console_asset_path(std::string_view uri);

// 200 with the file's content type, its cache policy ("no-store" for the page, a year and
// immutable for the rest) and its bytes.
net::HttpResponse console_asset_response(const ConsoleAsset& asset);

}  // namespace wexo::server::console
