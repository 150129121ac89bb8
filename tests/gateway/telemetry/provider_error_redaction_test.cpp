// Provider error texts and display texts: credential markers, bounds, control characters.

#include <gtest/gtest.h>

#include "gateway/relay/display_text.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"
#include "tests/gateway/telemetry/telemetry_test_support.hpp"

namespace wexo::telemetry {
namespace provider_error_redaction_test {

using testing::repeated;

// Checks two redactors for provider errors along with the display text function that the gateway
// form builds on. Both replace the whole text with this constant once a credential marker is
// found. Otherwise the gateway form turns most controls into blanks and cuts at 512 characters,
// while the monitor form leaves controls alone and cuts at 240.
constexpr std::string_view kRedacted = "Provider failed; sensitive details were redacted";

// Case does not matter, and a single marker anywhere discards the entire message, not just the
// part after it.
TEST(ProviderErrorRedaction, CredentialMarkersReplaceTheWholeText) {
  for (const std::string_view text :
       {"HTTP 401: Invalid AUTHORIZATION header", "Api_Key=x", "Bearer x", "upstream: Authorization: Bearer sk",
        "Basic dXNlcg==", "api key missing", "APIKEY wrong", "access token expired", "access_token=1", "client SECRET",
        "token=abc", "Token: abc", "bad password", "no credentials", "cookie jar", "session=1", "Session:2"}) {
    EXPECT_EQ(redact_gateway_provider_error(text), kRedacted) << text;
    EXPECT_EQ(redact_provider_error(text), kRedacted) << text;
  }
}

TEST(ProviderErrorRedaction, MarkersCountOnlyWhole) {
  // Each text just misses a marker: "bearer" lacks its following space, "token" and "session" lack
  // "=" or ":", and "basic" runs on into a longer word.
  for (const std::string_view text : {"bearer-x", "token expired", "basically broken", "session over"}) {
    EXPECT_EQ(redact_gateway_provider_error(text), text);
    EXPECT_EQ(redact_provider_error(text), text);
  }
}

TEST(ProviderErrorRedaction, GatewayFormIsTheDisplayText) {
  const std::string long_text = repeated("x", 600);
  EXPECT_EQ(redact_gateway_provider_error(long_text), repeated("x", 512));
  // The four controls turn into blanks first, and a text of nothing but blanks then becomes
  // "unknown error".
  EXPECT_EQ(redact_gateway_provider_error("\x01\x02\x1f\x7f"), "unknown error");
  // Carriage return and tab each become one space, while line feeds are kept, even at the end.
  EXPECT_EQ(redact_gateway_provider_error("model\rnot\tfound\n"), "model not found\n");
}

TEST(ProviderErrorRedaction, MonitorFormKeepsTheFirst240CharactersWithControls) {
  EXPECT_EQ(redact_provider_error(repeated("y", 300)), repeated("y", 240));
  const std::string accents = repeated("\xC3\xA9", 240);
  // The bound counts characters, not bytes: these 240 characters take 480 bytes and pass whole.
  EXPECT_EQ(redact_provider_error(accents), accents);
  EXPECT_EQ(redact_provider_error(repeated("\xC3\xA9", 241)), accents);
  EXPECT_EQ(redact_provider_error("a\r\tb\x01"), "a\r\tb\x01");
}

TEST(DisplayText, BlankTextsBecomeUnknownError) {
  for (const std::string_view text : {"", "   ", "\n\n", "\t\r"}) {
    EXPECT_EQ(gateway::sanitize_display_text(text), "unknown error") << text;
  }
}

TEST(DisplayText, ControlsBecomeBlanksAndNothingIsTrimmed) {
  // The two bytes C2 85 encode one control character, U+0085, and so become a single blank.
  EXPECT_EQ(gateway::sanitize_display_text("  a\rb\tc\nd\xC2\x85"), "  a b c\nd ");
  EXPECT_EQ(gateway::sanitize_display_text(repeated("\xC3\xA9", 600)), repeated("\xC3\xA9", 512));
  // FF can never occur in UTF-8 and is replaced by U+FFFD.
  EXPECT_EQ(gateway::sanitize_display_text("ok\xFF"), "ok\xEF\xBF\xBD");
}

}  // namespace provider_error_redaction_test
}  // namespace wexo::telemetry
