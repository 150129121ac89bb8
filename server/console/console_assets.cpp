/*
 * Resolves a request URI to the path of a built-in file and builds the HTTP answer for a file.
 * Resolution yields only a path, which find_console_asset turns into the entry that
 * console_asset_response needs.
 */
#include "server/console/console_assets.hpp"

namespace wexo::server::console {

namespace {

// Must equal the page's path in the asset table byte for byte, as both deep links and the choice
// of cache policy depend on it.
constexpr std::string_view kPagePath = "index.html";
constexpr std::string_view kPageCachePolicy = "no-store";
constexpr std::string_view kFileCachePolicy = "public, max-age=31536000, immutable";

}  // namespace

const ConsoleAsset* find_console_asset(std::string_view path) {
  for (const ConsoleAsset& asset : console_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  while (true) {
    const std::size_t slash = path.find('/');
    // Without a further slash this is the whole rest, so the last piece is checked too: "a//b" and
    // "a/" both fail on an empty piece.
    const std::string_view piece = path.substr(0, slash);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

std::optional<std::string_view> resolve_console_asset_path(std::string_view uri) {
  std::string_view path = uri.substr(0, uri.find('?'));
  if (path.empty() || path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return kPagePath;
  if (!is_safe_relative_path(path)) return std::nullopt;
  if (const ConsoleAsset* asset = find_console_asset(path)) return asset->path;
  // Comes after the exact lookup, so a missing "apps/x.js" yields nothing instead of the page.
  if (path.find('.') != std::string_view::npos) return std::nullopt;
  // The whole first piece is compared: "apps/demo" gives the page, "appstore" does not.
  const std::string_view first = path.substr(0, path.find('/'));
  if (first == "apps" || first == "project" || first == "pair") return kPagePath;
  return std::nullopt;
}

net::HttpResponse console_asset_response(const ConsoleAsset& asset) {
  net::HttpResponse response;
  response.status = 200;
  response.headers.set("content-type", std::string(asset.content_type));
  response.headers.set("cache-control", std::string(asset.path == kPagePath ? kPageCachePolicy : kFileCachePolicy));
  response.body = std::string(asset.body);
  return response;
}

}  // namespace wexo::server::console
