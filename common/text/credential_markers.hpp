#pragma once
// Credential markers: short lower-case texts ("token=", "bearer ", "wexo_pk_", ...) whose presence
// anywhere in a text means the text may carry a secret. Searched for with ASCII letters compared
// without case; other bytes must match exactly.
//
// The lists differ by use, so each use names its own list below; `is_sensitive_text` is the one
// rule shared by trace redaction on the Server and the comparison uploads of the Agent Gateway.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/token_prefixes.hpp"

namespace wexo {

// A fixed list of markers (lower case, not empty, at most 64) with, for every byte, the markers
// that can begin there and the markers whose second byte it can be: a text is scanned once,
// whatever the number of markers, and a marker is compared only where its first two bytes stand.
//
// When the markers end in at most kMaxAnchors different bytes (":", "=", " " and "_" for most
// lists), the text is searched for those bytes instead, eight at a time, and a marker is compared
// only where its last byte stands. Texts mostly hold none of them.
class CredentialMarkers {
 public:
  static constexpr std::size_t kMaxAnchors = 4;

  consteval explicit CredentialMarkers(std::span<const std::string_view> markers) : markers_(markers) {
    if (markers.size() > 64) throw "at most 64 markers";
    for (std::size_t m = 0; m < markers.size(); ++m) {
      if (markers[m].empty()) throw "a marker is empty";
      for (char c : markers[m]) {
        if (c >= 'A' && c <= 'Z') throw "markers are lower case";
      }
      const std::uint64_t bit = std::uint64_t{1} << m;
      mark_byte(starts_, markers[m][0], bit);
      mark_byte(ends_, markers[m].back(), bit);
      if (markers[m].size() == 1) {
        single_byte_ |= bit;
      } else {
        mark_byte(seconds_, markers[m][1], bit);
      }
    }
    for (std::size_t byte = 0; byte < 256; ++byte) {
      if (ends_[byte] == 0) continue;
      if (anchor_count_ == kMaxAnchors) {
        anchor_count_ = 0;  // too many: scanned by first bytes
        break;
      }
      anchors_[anchor_count_++] = static_cast<unsigned char>(byte);
    }
    // Fewer anchors repeat the first, so that the search always compares four.
    for (std::size_t k = anchor_count_; anchor_count_ != 0 && k < kMaxAnchors; ++k) anchors_[k] = anchors_[0];
  }

  // Whether any marker stands anywhere in `text`.
  bool found_in(std::string_view text) const;

  std::span<const std::string_view> markers() const { return markers_; }

  // Whether the text is searched for the markers' last bytes (see above).
  bool searches_last_bytes() const { return anchor_count_ != 0; }

 private:
  bool found_by_first_bytes(std::string_view text) const;
  bool found_by_last_bytes(std::string_view text) const;
  bool ends_at(std::string_view text, std::size_t last) const;

  using ByteMasks = std::array<std::uint64_t, 256>;
  // The byte and, for a letter, its upper-case form.
  static constexpr void mark_byte(ByteMasks& masks, char c, std::uint64_t bit) {
    const auto byte = static_cast<unsigned char>(c);
    masks[byte] |= bit;
    if (byte >= 'a' && byte <= 'z') masks[byte - 'a' + 'A'] |= bit;
  }

  std::span<const std::string_view> markers_;
  ByteMasks starts_{};                                // markers that can begin at the byte
  ByteMasks seconds_{};                               // markers of two bytes or more whose second byte it can be
  std::uint64_t single_byte_ = 0;                     // markers of one byte
  ByteMasks ends_{};                                  // markers that can end at the byte
  std::array<unsigned char, kMaxAnchors> anchors_{};  // the bytes markers end in (the first repeated)
  std::size_t anchor_count_ = 0;                      // 0: more than kMaxAnchors of them
};

namespace credential_marker_lists {

// Sensitive text (trace redaction, comparison errors): looked for anywhere in the trimmed text.
inline constexpr std::array<std::string_view, 21> kSensitiveText = {"authorization:",
                                                                    "authorization=",
                                                                    "api_key=",
                                                                    "api-key=",
                                                                    "apikey=",
                                                                    "access_token=",
                                                                    "access token:",
                                                                    "token=",
                                                                    "token:",
                                                                    "secret=",
                                                                    "secret:",
                                                                    "password=",
                                                                    "password:",
                                                                    "credential=",
                                                                    "credential:",
                                                                    "cookie=",
                                                                    "cookie:",
                                                                    "session=",
                                                                    "session:",
                                                                    kProjectApiKeyPrefix,
                                                                    kGatewayCredentialPrefix};
// Sensitive text: what the trimmed text must not begin with.
inline constexpr std::array<std::string_view, 3> kSensitiveTextStarts = {"data:", "bearer ", "basic "};

// String values of the Agent Gateway's telemetry (trace inputs and outputs).
inline constexpr std::array<std::string_view, 17> kTelemetryValue = {
    "authorization:", "authorization=", "bearer ",        "basic ",  "api_key=",  "api-key=",
    "apikey=",        "access_token=",  "refresh_token=", "token=",  "password=", "password:",
    "secret=",        "secret:",        "credential=",    "cookie:", "session="};

// Provider error texts kept in traces.
inline constexpr std::array<std::string_view, 15> kProviderError = {
    "authorization", "bearer ", "api key",  "api_key",    "apikey", "access token", "access_token", "secret",
    "token=",        "token:",  "password", "credential", "cookie", "session=",     "session:"};

// Provider error texts of the Agent Gateway's telemetry and of the program's monitor views.
inline constexpr std::array<std::string_view, 16> kGatewayProviderError = {
    "authorization", "bearer ", "basic ", "api key",  "api_key",    "apikey", "access token", "access_token",
    "secret",        "token=",  "token:", "password", "credential", "cookie", "session=",     "session:"};

}  // namespace credential_marker_lists

inline constexpr CredentialMarkers kSensitiveTextMarkers{credential_marker_lists::kSensitiveText};
inline constexpr CredentialMarkers kTelemetryValueMarkers{credential_marker_lists::kTelemetryValue};
inline constexpr CredentialMarkers kProviderErrorMarkers{credential_marker_lists::kProviderError};
inline constexpr CredentialMarkers kGatewayProviderErrorMarkers{credential_marker_lists::kGatewayProviderError};

// The text, trimmed of white space, begins with "data:", "bearer " or "basic ", or holds one of the
// sensitive-text markers; letters compared without case.
bool is_sensitive_text(std::string_view text);

}  // namespace wexo
