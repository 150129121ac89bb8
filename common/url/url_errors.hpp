/*
 * Keeps the error texts as shared constants, with one helper that turns a text into the failed
 * result which parsing and editing return.
 */
#pragma once
// Internal to common/url: the error texts of the URL parser and editor.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo::url_detail {

inline constexpr std::string_view kNoBase = "relative URL without a base";
// Url::resolve() gives this for a reference such as "x" against "mailto:a@b"; "#f" still works
// there, since it replaces only the fragment.
inline constexpr std::string_view kOpaqueBase = "relative URL with a cannot-be-a-base base";
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kInternationalDomain = "invalid international domain name";
inline constexpr std::string_view kLineBreak = "URL contains a tab or line break";
inline constexpr std::string_view kInvalidSyntax = "invalid URL syntax";
// with_scheme() returns this one and the next.
inline constexpr std::string_view kInvalidScheme = "invalid scheme";
inline constexpr std::string_view kSchemeKindChange = "cannot change between a special and a non-special scheme";

// Makes an owned copy because the results carry their error as std::string.
inline Unexpected<std::string> fail(std::string_view text) { return unexpected(std::string(text)); }

}  // namespace wexo::url_detail
