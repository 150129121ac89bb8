/*
 * Checks explicit slugs and builds slugs from display names. Both derive functions send an
 * explicit slug through normalize_slug and fall back to slugify on the name; the App variant also
 * avoids the reserved words.
 */
#include "server/api/slug.hpp"

#include <array>

#include "common/text/unicode.hpp"
#include "common/uuid.hpp"
#include "server/api/text_routines.hpp"

namespace wexo::server::api {

namespace {
constexpr std::array<std::string_view, 8> kReservedAppSlugs = {"apps", "project", "assets", "brand",
                                                               "api",  "health",  "pair",   "v1"};
}  // namespace

bool is_reserved_app_slug(std::string_view slug) {
  for (std::string_view word : kReservedAppSlugs) {
    if (slug == word) return true;
  }
  return false;
}

Result<std::string, ApiError> normalize_slug(std::string_view text) {
  std::string slug(trim_whitespace(text));
  for (char& c : slug) {
    // Bytes outside A-Z pass unchanged, so an accented letter reaches the rule as it is and is
    // refused there.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!is_valid_profile_slug(slug)) return unexpected(ApiError::invalid(std::string(kInvalidSlugMessage)));
  return slug;
}

Result<std::string, ApiError> derive_slug(const std::optional<std::string>& explicit_slug, std::string_view name) {
  // Tests presence, not content: an explicit empty slug is refused rather than replaced by one
  // from the name.
  if (explicit_slug) return normalize_slug(*explicit_slug);
  std::string candidate = slugify(name);
  if (!is_valid_profile_slug(candidate)) return unexpected(ApiError::invalid("name cannot produce a valid slug"));
  return candidate;
}

Result<std::string, ApiError> derive_project_slug(const std::optional<std::string>& explicit_slug,
                                                  std::string_view name) {
  if (explicit_slug) {
    WEXO_TRY(std::string slug, normalize_slug(*explicit_slug));
    if (is_reserved_app_slug(slug)) return unexpected(ApiError::invalid("slug is reserved"));
    return slug;
  }
  const std::string candidate = slugify(name);
  // A reserved candidate falls through to the prefix: "health" becomes "project-health".
  if (is_valid_profile_slug(candidate) && !is_reserved_app_slug(candidate)) return candidate;
  if (!candidate.empty()) {
    std::string prefixed = "project-" + candidate;
    // The prefix also rescues a candidate that is too short: "ab" becomes "project-ab".
    if (is_valid_profile_slug(prefixed)) return prefixed;
  }
  // The first 8 characters of a UUID's text end before its first hyphen, so the result fits the
  // slug rule.
  return "project-" + Uuid::new_v4().to_string().substr(0, 8);
}

}  // namespace wexo::server::api
