// The Console link `wexo` prints and the one it opens: each carries its own one-time sign-in token
// from the Server's issuer.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "cli/launcher/console.hpp"
#include "server/console/console_sign_in.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::cli {
namespace console_link_test {

using namespace std::chrono_literals;

// Signed Console links are made in two ways, by announce_console_url for the terminal and the
// browser and by console_link_signer for arbitrary URLs, and their tokens are then redeemed at the
// ConsoleSignIn that issued them. A token must be accepted once and refused the second time, and
// two links must not share one. token_of takes the 64 hex digits out of a link, but only where
// console_token comes first in the fragment; otherwise it returns an empty string. The last tests
// cover asking whether a link is still unused, and links made without an issuer.
std::string token_of(const std::string& text) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex("#console_token=([0-9a-f]{64})"))) return "";
  return match[1].str();
}

TEST(ConsoleLink, PrintedAndOpenedLinksCarryTokensOfTheirOwnThatSignInOnce) {
  wexo::testing::TestIo io;
  server::console::ConsoleSignIn sign_in;
  // The browser callback is handed over with io's executor and may run on another thread, so both
  // sides take this lock before touching opened.
  std::mutex mutex;
  std::vector<std::string> opened;
  std::ostringstream err;
  const ConsoleBrowser browser{io.executor(), [] { return true; },
                               [&](const std::string& url) -> Result<void, std::string> {
                                 const std::lock_guard lock(mutex);
                                 opened.push_back(url);
                                 return {};
                               },
                               &err};
  std::ostringstream out;
  announce_console_url(std::string("https://wexo.example.com"), out, &browser, &sign_in);
  EXPECT_TRUE(std::regex_match(out.str(),
                               std::regex("Wexo Console: https://wexo\\.example\\.com/#console_token=[0-9a-f]{64}\n")))
      << out.str();
  // Waits up to about two seconds (200 times 10 ms) for the callback. The inner block releases the
  // lock before the sleep; holding it would keep the callback from adding its URL.
  for (int i = 0; i < 200; ++i) {
    {
      const std::lock_guard lock(mutex);
      if (!opened.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  const std::lock_guard lock(mutex);
  ASSERT_EQ(opened.size(), 1u) << err.str();
  const std::string printed = token_of(out.str());
  const std::string browsed = token_of(opened[0]);
  ASSERT_FALSE(browsed.empty()) << opened[0];
  EXPECT_NE(printed, browsed);
  for (const std::string& token : {printed, browsed}) {
    // The outer value() must succeed both times; the inner has_value() tells whether the token was
    // accepted.
    EXPECT_TRUE(sign_in.redeem(token).value().has_value());
    EXPECT_FALSE(sign_in.redeem(token).value().has_value());
  }
}

TEST(ConsoleLink, TheTerminalUisSignerGivesEveryLinkATokenOfItsOwn) {
  // Without an issuer the returned function is empty, so a caller has to test it before calling.
  EXPECT_FALSE(console_link_signer(nullptr));
  auto sign_in = std::make_shared<server::console::ConsoleSignIn>();
  const auto sign = console_link_signer(sign_in);
  ASSERT_TRUE(sign);
  // The token joins the fragment: the deep link's path and query, and a fragment it has, stay.
  const std::string first = sign("http://127.0.0.1:6790/apps/local-app/logs?invocationId=1");
  const std::string second = sign("http://127.0.0.1:6790/pair#claim_token=abc");
  EXPECT_TRUE(std::regex_match(first, std::regex("http://127\\.0\\.0\\.1:6790/apps/local-app/logs\\?invocationId=1"
                                                 "#console_token=[0-9a-f]{64}")))
      << first;
  EXPECT_TRUE(std::regex_match(
      second, std::regex("http://127\\.0\\.0\\.1:6790/pair#claim_token=abc&console_token=[0-9a-f]{64}")))
      << second;
  const std::string one = token_of(first);
  std::smatch match;
  // token_of can't be used here: this token follows claim_token=abc and an "&", not the "#".
  ASSERT_TRUE(std::regex_search(second, match, std::regex("console_token=([0-9a-f]{64})")));
  const std::string two = match[1].str();
  EXPECT_NE(one, two);
  for (const std::string& token : {one, two}) {
    EXPECT_TRUE(sign_in->redeem(token).value().has_value());
    EXPECT_FALSE(sign_in->redeem(token).value().has_value());
  }
}

// The terminal UI takes a sign-in link off the screen once a browser has spent it.
TEST(ConsoleLink, ASignedLinkIsUnusedUntilItsTokenIsSpent) {
  EXPECT_FALSE(console_link_unused(nullptr));
  auto sign_in = std::make_shared<server::console::ConsoleSignIn>();
  const auto sign = console_link_signer(sign_in);
  const auto unused = console_link_unused(sign_in);
  ASSERT_TRUE(unused);
  const std::string plain = sign("http://127.0.0.1:6790");
  const std::string deep = sign("http://127.0.0.1:6790/pair#claim_token=abc");
  // Asking must not spend the token: the redeem that follows still succeeds, and only then does
  // the answer for that link change.
  EXPECT_TRUE(unused(plain));
  EXPECT_TRUE(unused(deep));
  EXPECT_TRUE(sign_in->redeem(token_of(plain)).value().has_value());
  EXPECT_FALSE(unused(plain));
  EXPECT_TRUE(unused(deep)) << "each link has a token of its own";
  // Links with no token, or one this issuer never gave, are no unused sign-in.
  for (const std::string& other : {std::string("http://127.0.0.1:6790"), std::string("http://127.0.0.1:6790/#x=1"),
                                   std::string("http://127.0.0.1:6790/#console_token="),
                                   "http://127.0.0.1:6790/#console_token=" + std::string(64, '0')}) {
    EXPECT_FALSE(unused(other)) << other;
  }
}

TEST(ConsoleLink, WithoutAnIssuerTheLinkIsPlain) {
  std::ostringstream out;
  // With neither browser nor issuer the address is printed exactly as given, without the "/" that
  // precedes the fragment in a signed link.
  announce_console_url(std::string("http://127.0.0.1:6790"), out, nullptr, nullptr);
  EXPECT_EQ(out.str(), "Wexo Console: http://127.0.0.1:6790\n");
}

}  // namespace console_link_test
}  // namespace wexo::cli
