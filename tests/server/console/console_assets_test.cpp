// The Console's compiled-in files and the rules that map request paths to them.
#include "server/console/console_assets.hpp"

#include <gtest/gtest.h>

#include "common/crypto/sha.hpp"
#include "common/encoding/hex.hpp"

namespace wexo::server::console {
namespace console_assets_test {

// Checks the files compiled into the program: their names against their content, the page against
// the files it loads, and the images against their stated sizes. It then checks the way from a
// request to a file: a path must be a safe relative one, is resolved to a file's path or to none,
// and the file found becomes a response with its cache policy. Script and style names contain a
// digest, so the tests find them by prefix and suffix and do not spell them out.
std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view png) {
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // The eight signature bytes are followed by the first chunk's four-byte length and its type at
  // offset 12, so width and height start at 16 and 20.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    // Big-endian: a width of 480 is stored as 00 00 01 E0, and 1 << 8 | 0xE0 gives 480. The cast
    // matters where char is signed, because 0xE0 would otherwise widen to a negative number and
    // set all the upper bits.
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  return {word(16), word(20)};
}

// Returns the first match in table order, so prefix and suffix together must single out one file.
// The exception fails the running test, which spares callers a null check.
const ConsoleAsset& asset_starting(std::string_view prefix, std::string_view suffix) {
  for (const ConsoleAsset& asset : console_assets()) {
    if (asset.path.starts_with(prefix) && asset.path.ends_with(suffix)) return asset;
  }
  throw std::runtime_error("no asset " + std::string(prefix));
}

TEST(ConsoleAssets, HashedNamesCarryTheFirstEightHexDigitsOfTheirSha256) {
  // Style sheet, script, page and two images; a file added to the build has to be counted here.
  ASSERT_EQ(console_assets().size(), 5u);
  for (const auto& [prefix, suffix, type] : {std::tuple{"assets/main-", ".css", "text/css; charset=utf-8"},
                                             std::tuple{"assets/main-", ".js", "text/javascript; charset=utf-8"}}) {
    const ConsoleAsset& asset = asset_starting(prefix, suffix);
    const std::string digest = hex_encode(crypto::sha256(as_bytes(asset.body)));
    // The name is tied to the content, so an edited file gets a new URL and a cached copy under
    // the old one is not mistaken for it.
    EXPECT_EQ(asset.path, std::string(prefix) + digest.substr(0, 8) + suffix);
    EXPECT_EQ(asset.content_type, type);
    EXPECT_FALSE(asset.body.empty());
  }
}

TEST(ConsoleAssets, ThePageNamesTheHashedFilesInItsOrder) {
  const ConsoleAsset* page = find_console_asset("index.html");
  ASSERT_NE(page, nullptr);
  const std::string_view html = page->body;
  const std::string css = "/" + std::string(asset_starting("assets/main-", ".css").path);
  const std::string js = "/" + std::string(asset_starting("assets/main-", ".js").path);
  const std::vector<std::string> in_order = {"<!doctype html>",
                                             "<html lang=\"en\">",
                                             "<meta charset=\"UTF-8\"",
                                             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"",
                                             "<title>Wexo Console</title>",
                                             "<link rel=\"stylesheet\" href=\"" + css + "\"",
                                             "<div id=\"root\"></div>",
                                             "<script type=\"module\" src=\"" + js + "\"></script>"};
  std::size_t at = 0;
  for (const std::string& piece : in_order) {
    // Searching from the end of the previous piece makes the order count: a piece that occurs only
    // earlier in the page is not found.
    const std::size_t found = html.find(piece, at);
    ASSERT_NE(found, std::string_view::npos) << piece << "\n" << html;
    at = found + piece.size();
  }
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  // The length pins the text between the pieces as well. Digests in the names have a fixed eight
  // digits, so new script or style content alone leaves it at 332.
  EXPECT_EQ(html.size(), 332u);
  EXPECT_TRUE(html.ends_with("</html>"));
}

TEST(ConsoleAssets, BrandImagesArePngsOfTheirSizes) {
  const ConsoleAsset* icon = find_console_asset("brand/wexo-icon-512.png");
  const ConsoleAsset* lockup = find_console_asset("brand/wexo-lockup.png");
  ASSERT_NE(icon, nullptr);
  ASSERT_NE(lockup, nullptr);
  EXPECT_EQ(png_size(icon->body), (std::pair<std::uint32_t, std::uint32_t>(512, 512)));
  EXPECT_EQ(png_size(lockup->body), (std::pair<std::uint32_t, std::uint32_t>(480, 192)));
  EXPECT_EQ(icon->content_type, "image/png");
}

TEST(ConsoleAssets, SafeRelativePaths) {
  // Dots are refused only where a whole segment is "." or "..", so "..." and ".a" pass.
  for (const char* safe : {"a", "a/b", "assets/main-x.css", "a.b/c", "...", ".a"}) {
    EXPECT_TRUE(is_safe_relative_path(safe)) << safe;
  }
  // A leading, doubled or trailing slash produces an empty segment, and a backslash is refused
  // wherever it stands, since some platforms read it as a separator.
  for (const char* unsafe : {"", "/a", "a//b", "a/", "./a", "a/./b", "a/..", "../a", "a\\b", "\\"}) {
    EXPECT_FALSE(is_safe_relative_path(unsafe)) << unsafe;
  }
}

TEST(ConsoleAssets, PathRule) {
  const std::string css(asset_starting("assets/main-", ".css").path);
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  };
  // Paths of the Console's own views all get the page, whose script then shows the right view. The
  // query is cut off first, and one trailing slash after a file's name is tolerated. A missing
  // image under /apps resolves to nothing, because answering it with HTML would hide the error.
  // Prefixes are case-sensitive, and the leading slash is required exactly once.
  const std::vector<Case> cases = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/apps", "index.html"},
      {"/apps/", "index.html"},
      {"/apps/my-app/agents", "index.html"},
      {"/project/x", "index.html"},
      {"/pair", "index.html"},
      {"/apps?x=1", "index.html"},
      {"/" + css, css},
      {"/" + css + "/", css},
      {"/brand/wexo-lockup.png", "brand/wexo-lockup.png"},
      {"/apps/my-app/logo.png", std::nullopt},
      {"/assets/other", std::nullopt},
      {"/assets//main-x.css", std::nullopt},
      {"/apps/../x", std::nullopt},
      {"/apps/a\\b", std::nullopt},
      {"//apps", std::nullopt},
      {"/Apps/x", std::nullopt},
      {"apps", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = resolve_console_asset_path(c.uri);
    // The result is copied into a std::string so that both sides have the same optional type and
    // no path compares equal only to no path.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.path) << c.uri;
  }
}

TEST(ConsoleAssets, CachePolicyByPath) {
  const net::HttpResponse page = console_asset_response(*find_console_asset("index.html"));
  EXPECT_EQ(page.status, 200);
  // The page keeps its URL while the hashed names inside it change. A stored copy could go on
  // asking for script and style files that a newer build no longer has.
  EXPECT_EQ(page.headers.get("cache-control"), "no-store");
  const net::HttpResponse icon = console_asset_response(*find_console_asset("brand/wexo-icon-512.png"));
  // 31,536,000 seconds are 365 days, and immutable tells the browser not to revalidate during that
  // time.
  EXPECT_EQ(icon.headers.get("cache-control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(icon.headers.get("content-type"), "image/png");
  EXPECT_EQ(icon.body, find_console_asset("brand/wexo-icon-512.png")->body);
}

}  // namespace console_assets_test
}  // namespace wexo::server::console
