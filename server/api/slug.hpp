#pragma once
// Slugs: the rule, the normalisation of an explicit slug and the slug derived from a display name.
// The candidate made from a display name is `slugify` (text_routines.hpp).

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "server/db/slug_rule.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

inline constexpr std::string_view kInvalidSlugMessage =
    "slug must contain 3-64 lowercase letters, numbers, or single hyphens";

// 3 to 64 characters from a-z, 0-9 and "-"; first a letter or digit, last not "-", no "--"
// (server/db/slug_rule.hpp).
using db::is_valid_profile_slug;

// The first path segments that fixed routes own ("apps", "project", "assets", "brand", "api",
// "health", "pair", "v1"). An App with such a slug could never be reached under /{slug}/v1/, because
// the router prefers the fixed segment, so App slugs refuse them.
bool is_reserved_app_slug(std::string_view slug);

// Trimmed (Unicode white space), A-Z lowered (other bytes unchanged), then checked against the
// rule: Invalid kInvalidSlugMessage otherwise.
Result<std::string, ApiError> normalize_slug(std::string_view text);

// The slug of a new profile or endpoint: an explicit slug (even empty) through normalize_slug;
// otherwise slugify(name), Invalid "name cannot produce a valid slug" unless it is a slug.
Result<std::string, ApiError> derive_slug(const std::optional<std::string>& explicit_slug, std::string_view name);

// The slug of a new App: an explicit slug through normalize_slug, Invalid "slug is reserved" for a
// reserved word. Otherwise slugify(name) when it is a slug and not reserved, else "project-" +
// that candidate when it is a slug, else "project-" + 8 random lower-case hex digits.
Result<std::string, ApiError> derive_project_slug(const std::optional<std::string>& explicit_slug,
                                                  std::string_view name);

}  // namespace wexo::server::api
