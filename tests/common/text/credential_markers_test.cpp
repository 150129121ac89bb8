// The credential marker lists, each pinned as its users' rules give it, and the one scan they share.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "common/text/credential_markers.hpp"

namespace wexo {
namespace credential_markers_test {

// A span has no equality operator, so the markers are copied into a vector that EXPECT_EQ can
// compare and print.
std::vector<std::string> as_strings(std::span<const std::string_view> markers) {
  return {markers.begin(), markers.end()};
}

// Only ASCII letters change; punctuation and bytes above 0x7F stay as they are, so the result has
// the same length as the input.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Vectors compare element by element, so a marker added, dropped or moved in a list fails here
// until the expected list is changed with it.
TEST(CredentialMarkers, ListsArePinned) {
  EXPECT_EQ(
      as_strings(kSensitiveTextMarkers.markers()),
      (std::vector<std::string>{
          "authorization:", "authorization=", "api_key=", "api-key=", "apikey=",   "access_token=", "access token:",
          "token=",         "token:",         "secret=",  "secret:",  "password=", "password:",     "credential=",
          "credential:",    "cookie=",        "cookie:",  "session=", "session:",  "wexo_pk_",      "wexo_gc_"}));
  // These count only at the start of a text, so they are kept apart from the markers that found_in
  // looks for anywhere.
  EXPECT_EQ(as_strings(credential_marker_lists::kSensitiveTextStarts),
            (std::vector<std::string>{"data:", "bearer ", "basic "}));
  EXPECT_EQ(as_strings(kTelemetryValueMarkers.markers()),
            (std::vector<std::string>{"authorization:", "authorization=", "bearer ", "basic ", "api_key=", "api-key=",
                                      "apikey=", "access_token=", "refresh_token=", "token=", "password=", "password:",
                                      "secret=", "secret:", "credential=", "cookie:", "session="}));
  EXPECT_EQ(as_strings(kProviderErrorMarkers.markers()),
            (std::vector<std::string>{"authorization", "bearer ", "api key", "api_key", "apikey", "access token",
                                      "access_token", "secret", "token=", "token:", "password", "credential", "cookie",
                                      "session=", "session:"}));
  // The same as the provider list above but for "basic ", which only this one adds.
  EXPECT_EQ(as_strings(kGatewayProviderErrorMarkers.markers()),
            (std::vector<std::string>{"authorization", "bearer ", "basic ", "api key", "api_key", "apikey",
                                      "access token", "access_token", "secret", "token=", "token:", "password",
                                      "credential", "cookie", "session=", "session:"}));
}

TEST(CredentialMarkers, EveryMarkerIsFoundAnywhereInEitherCase) {
  for (const CredentialMarkers* list :
       {&kSensitiveTextMarkers, &kTelemetryValueMarkers, &kProviderErrorMarkers, &kGatewayProviderErrorMarkers}) {
    for (std::string_view marker : list->markers()) {
      SCOPED_TRACE(std::string(marker));
      EXPECT_TRUE(list->found_in(marker));
      EXPECT_TRUE(list->found_in("x " + std::string(marker) + "y"));
      EXPECT_TRUE(list->found_in("..." + upper(marker)));
      // One byte short at the end of the text is no marker.
      EXPECT_FALSE(list->found_in("zz " + std::string(marker.substr(0, marker.size() - 1))));
    }
  }
}

// Three markers share their first byte, so a search by first bytes must try several at one
// position. "abd=" contains "ab", so a text holding it is already found by the shorter one.
constexpr std::array<std::string_view, 4> kMixedMarkers = {"#", "ab", "a-c", "abd="};
constexpr CredentialMarkers kMixed{kMixedMarkers};

TEST(CredentialMarkers, OneByteMarkersAndSharedBeginnings) {
  struct Case {
    std::string_view text;
    bool found;
  };
  // A failed partial match must not end or skip the search: in "a-a-a-c" the beginning "a-" stands
  // at offsets 0 and 2, but the marker itself starts at 4.
  const Case cases[] = {
      {"#", true},     {"x#", true},          {"#x", true},   {"AB", true},  {"xxaB", true},
      {"a", false},    {"aaaaaaaaaa", false}, {"a-", false},  {"A-C", true}, {"a_c", false},
      {"zzza", false}, {"aAaAb", true},       {"aXb", false}, {"", false},   {"a-a-a-c", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kMixed.found_in(c.text), c.found);
  }
  // A long text of marker beginnings holds none, until one stands at its very end.
  std::string text(4096, 'a');
  EXPECT_FALSE(kTelemetryValueMarkers.found_in(text));
  EXPECT_FALSE(kSensitiveTextMarkers.found_in(text));
  // The last 'a' already in the text completes "apikey=", so the match begins at offset 4095.
  text += "pikey=";
  EXPECT_TRUE(kTelemetryValueMarkers.found_in(text));
  EXPECT_TRUE(kSensitiveTextMarkers.found_in(text));
}

// The plain search: every marker looked for in the text with its ASCII letters in lower case.
bool found_plainly(const CredentialMarkers& list, std::string_view text) {
  // Only the text is folded, which is enough because the markers are written in lower case; one
  // with a capital letter would never be found here.
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view marker : list.markers()) {
    if (folded.find(marker) != std::string::npos) return true;
  }
  return false;
}

// Both ways of searching (by last bytes, eight at a time, and by first bytes) find what the plain
// search finds, in texts made of marker pieces, anchors and other bytes at every offset.
TEST(CredentialMarkers, BothSearchesAgreeWithThePlainOne) {
  // Pins which search each list uses, so that the comparison below is known to cover both.
  EXPECT_TRUE(kSensitiveTextMarkers.searches_last_bytes());
  EXPECT_TRUE(kTelemetryValueMarkers.searches_last_bytes());
  EXPECT_FALSE(kProviderErrorMarkers.searches_last_bytes());
  EXPECT_FALSE(kGatewayProviderErrorMarkers.searches_last_bytes());
  EXPECT_FALSE(kMixed.searches_last_bytes());
  // A fixed seed gives the same texts on every run, and taking remainders avoids the standard
  // distributions, whose results differ between libraries.
  std::mt19937 random(20261219);
  for (const CredentialMarkers* list : {&kSensitiveTextMarkers, &kTelemetryValueMarkers, &kProviderErrorMarkers,
                                        &kGatewayProviderErrorMarkers, &kMixed}) {
    // The length is given for the null byte because a plain literal would end at it and yield an
    // empty piece.
    std::vector<std::string> pieces = {" ",  ":", "=", "_", "-", "a", "\xc3\xa9", "\xff", "\x80", std::string("\0", 1),
                                       "x y"};
    for (std::string_view marker : list->markers()) {
      pieces.emplace_back(marker);
      pieces.push_back(upper(marker));
      // Markers short of their last or first byte are near misses that a neighbouring piece can
      // complete: "token" followed by "=" makes "token=".
      pieces.emplace_back(marker.substr(0, marker.size() - 1));
      pieces.emplace_back(marker.substr(1));
    }
    int found = 0;
    for (int round = 0; round < 4000; ++round) {
      std::string text;
      // Zero to five pieces; zero usually leaves the empty text in the mix.
      const int count = static_cast<int>(random() % 6);
      for (int p = 0; p < count; ++p) {
        // No marker contains 'q', so a run of up to 11 only shifts what follows to another offset.
        if (random() % 3 == 0) text.append(random() % 12, 'q');
        text += pieces[random() % pieces.size()];
      }
      SCOPED_TRACE(text);
      const bool expected = found_plainly(*list, text);
      ASSERT_EQ(list->found_in(text), expected);
      found += expected ? 1 : 0;
    }
    // Guards the test itself: between a tenth and nine tenths of the 4000 texts must hold a
    // marker, or agreement would say little about one of the two answers.
    EXPECT_GT(found, 400);
    EXPECT_LT(found, 3600);
  }
}

TEST(CredentialMarkers, WhereTheListsDiffer) {
  struct Case {
    std::string_view text;
    bool sensitive_text;
    bool telemetry_value;
    bool provider_error;
  };
  // The rows turn on the byte after a word: telemetry has "cookie:" but not "cookie=", and
  // "session=" but not "session:", while the provider list takes a bare "password".
  const Case cases[] = {
      {"cookie=abc", true, false, true},
      {"session:xyz", true, false, true},
      {"refresh_token=r", true, true, true},  // "token=" is in all three
      {"a Bearer token", false, true, true},  // sensitive text looks for bearer only at the start
      {"api key rotated", false, false, true},
      {"the password was", false, false, true},
      {"key wexo_pk_0123", true, false, false},
      {"WEXO_GC_abc", true, false, false},
      {"access token: t", true, false, true},
      {"plain words", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kSensitiveTextMarkers.found_in(c.text), c.sensitive_text);
    EXPECT_EQ(kTelemetryValueMarkers.found_in(c.text), c.telemetry_value);
    EXPECT_EQ(kProviderErrorMarkers.found_in(c.text), c.provider_error);
  }
}

TEST(SensitiveText, StartsAfterTrimmingOrMarkersAnywhere) {
  struct Case {
    std::string_view text;
    bool sensitive;
  };
  // Trimming comes before the start is compared, so "bearer " loses its space and no longer
  // matches, while "  BEARER abc" does. "metadata:x" contains "data:" but not at its start.
  const Case cases[] = {
      {"  BEARER abc", true},    {"bearer ", false},      {"basic", false},      {"Basic dXNlcg==", true},
      {" data:image/png", true}, {"metadata:x", false},   {"x bearer y", false}, {"Password: x", true},
      {"password =x", false},    {"\u00a0token=1", true}, {"wexo_pk_", true},    {"no secrets here", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_sensitive_text(c.text), c.sensitive);
  }
}

}  // namespace credential_markers_test
}  // namespace wexo
