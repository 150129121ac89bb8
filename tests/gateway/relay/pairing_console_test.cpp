// Pairing links, the guest App announcement, console output and the deployment selection rules.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "common/json/reader.hpp"
#include "gateway/relay/console_output.hpp"
#include "gateway/relay/deployment_selection.hpp"
#include "gateway/relay/guest_registration.hpp"
#include "gateway/relay/pairing_links.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::gateway {
namespace pairing_console_test {

// The page address is rebuilt from the origin alone: the path, query and fragment of the dashboard
// URL are thrown away, while its port 8443 stays. Browsers do not send a fragment with a request,
// so a token placed there stays out of the request line.
TEST(PairingLinks, PairingPageCarriesTheClaimTokenInTheFragment) {
  EXPECT_EQ(pairing_page_url("https://10.0.0.7:8443/console/?tab=1#x", "T").value(),
            "https://10.0.0.7:8443/pair#claim_token=T");
  // Surrounding blanks are trimmed and port 80 vanishes because it is the default for http. The
  // token is form-encoded: the space becomes +, the slash %2F, and é its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(pairing_page_url(" http://dash.local:80/a ", "wexo_gu_a-b c/é").value(),
            "http://dash.local/pair#claim_token=wexo_gu_a-b+c%2F%C3%A9");
  // User info is refused even when the user name is empty and just a password is given. A wrong
  // scheme and unparsable text share the same error, so callers cannot tell the four apart.
  for (const char* bad : {"https://user@dash.local/", "https://:pw@dash.local/", "ftp://dash.local/", "not a url"}) {
    auto refused = pairing_page_url(bad, "T");
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "dashboard URL must be a valid HTTP or HTTPS URL");
  }
}

TEST(PairingLinks, PairingUrlResolution) {
  struct Case {
    const char* server;
    const char* pairing;
    const char* result;  // or the error
    bool ok;
  };
  // A relative pairing path, with or without its leading slash, replaces the server's /base. An
  // absolute pairing URL is taken without needing a valid server URL, as the third case shows, and
  // comes back normalised: lower-case scheme and host, no port 443. The last two cases keep a
  // wrong server scheme apart from an address that does not parse.
  for (const Case& c : {
           Case{"http://127.0.0.1:6790/base", "/pair/abc", "http://127.0.0.1:6790/pair/abc", true},
           Case{"http://127.0.0.1:6790/base", "pair/abc", "http://127.0.0.1:6790/pair/abc", true},
           Case{"not a url", "HTTPS://Example.com:443/pair?x", "https://example.com/pair?x", true},
           Case{"not a url", "ftp://example.com/pair", "Gateway pairing URL must use HTTP or HTTPS", false},
           Case{"ftp://127.0.0.1", "/pair/abc", "server URL must use HTTP or HTTPS", false},
           Case{"::", "/pair/abc", "server URL must be a valid HTTP or HTTPS URL", false},
       }) {
    auto resolved = resolve_pairing_url(c.server, c.pairing);
    ASSERT_EQ(resolved.has_value(), c.ok) << c.pairing;
    EXPECT_EQ(c.ok ? resolved.value() : resolved.error(), c.result);
  }
}

// Standard output redirected to a file (or a pseudo-terminal) while the object lives.
class StdoutTo {
 public:
  // The original descriptor is duplicated before dup2 replaces it; without that copy standard
  // output could not be restored. The flush sends text buffered so far to the old target.
  explicit StdoutTo(int fd) : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    ::dup2(fd, STDOUT_FILENO);
  }
  // The flush must come before dup2, so that text still buffered reaches the redirected target and
  // not the restored one. The descriptor passed in stays the caller's to close.
  ~StdoutTo() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(ConsoleOutput, TerminalEmphasisOnlyOnATerminal) {
  wexo::testing::TempDir dir;
  const int file = ::open((dir.path() / "out").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(file, 0);
  {
    StdoutTo redirected(file);
    EXPECT_EQ(terminal_emphasis("http://x/"), "http://x/");
  }
  ::close(file);

  // The pseudo-terminal's other end can be opened only after grantpt and unlockpt. O_NOCTTY keeps
  // it from becoming the test process's controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int pty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0);
  {
    StdoutTo terminal(pty);
    // This is the OSC 8 hyperlink sequence: it opens a link to the address, prints the address as
    // its text, then closes the link with an empty target. In a plain file these bytes would be
    // noise, hence the unchanged text above.
    EXPECT_EQ(terminal_emphasis("http://x/"), "\x1b]8;;http://x/\x1b\\http://x/\x1b]8;;\x1b\\");
  }
  ::close(pty);
  ::close(master);
}

TEST(ConsoleOutput, QuietWritesNothingButStatusStillReports) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  console_println(true, "hidden");
  console_eprintln(true, "hidden");
  console_println(false, "shown");
  console_eprintln(false, "problem");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "shown\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "problem\n");

  std::vector<RelayStatusEvent> seen;
  auto observer = std::make_shared<const GatewayStatusObserver>(
      [&](const GatewayStatusEvent& event) { seen.push_back(std::get<RelayStatusEvent>(event)); });
  report_gateway_status(observer, RelayStatus::degraded, "slow");
  // A null observer is accepted and the event is dropped, so the list still holds one event.
  report_gateway_status(nullptr, RelayStatus::connected, "dropped");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].state, RelayStatus::degraded);
  EXPECT_EQ(seen[0].message, "slow");
}

// The key has 60 characters, with 8 recognisable ones in front and 4 at the end, which are the
// parts the mask lets through.
const std::string kApiKey = "wexo_pk_" + std::string(48, 'k') + "TAIL";

control::GuestProjectBootstrap guest_bootstrap() {
  control::GuestProjectBootstrap bootstrap;
  bootstrap.app = {Uuid::new_v4(), "", "app-slug"};
  bootstrap.deployment = {Uuid::new_v4(), "guest"};
  bootstrap.endpoint_path = "/app-slug/v1";
  bootstrap.api_key = kApiKey;
  bootstrap.claim_token = "wexo_gu_" + std::string(48, 'c');
  bootstrap.expires_at = "2030-01-01T00:00:00Z";
  return bootstrap;
}

// The identity is generated once and shared by the records of the whole test run. The resume id is
// set here so that a test can see registration clear it.
GatewaySessionRecord new_record() {
  static const MachineIdentity identity = MachineIdentity::generate().value();
  auto record = GatewaySessionRecord::create(identity, 1'700'000'000).value();
  record.resume_session_id = Uuid::new_v4();
  return record;
}

struct GuestRegistration : ::testing::Test {
  wexo::testing::TempDir dir;
  RelaySessionConfig config;
  std::vector<GuestProjectSummary> observed;
  // The lambda writes to `observed` through `this`, so the observer must not be called once the
  // fixture is gone.
  std::shared_ptr<const GuestAppObserver> observer = std::make_shared<const GuestAppObserver>(
      [this](const GuestProjectSummary& summary) { observed.push_back(summary); });

  GuestRegistration() {
    // The trailing slash meets the leading slash of the endpoint path; the announced address must
    // still contain a single one.
    config.server_url = "http://127.0.0.1:6790/";
    config.session_file = dir.path() / "session.json";
  }
};

TEST_F(GuestRegistration, AnnouncesTheEndpointWithTheKeyMasked) {
  auto record = new_record();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(register_guest_app(config, record, guest_bootstrap(), std::nullopt, observer));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "\nProject registered\n  Project:  app-slug\n  Endpoint: http://127.0.0.1:6790/app-slug/v1\n"
            "  API key:  wexo_pk_\xE2\x80\xA6TAIL\n  Expires:  2030-01-01T00:00:00Z\n");
  // The masked key is for display: the full key must not reach the output, yet the record keeps it
  // whole, since it is needed later.
  EXPECT_EQ(out.find(kApiKey), std::string::npos);
  ASSERT_TRUE(record.guest_app);
  EXPECT_EQ(record.guest_app->api_key, kApiKey);
  EXPECT_FALSE(record.resume_session_id);
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_EQ(observed[0], *record.guest_app);
  EXPECT_TRUE(std::filesystem::exists(*config.session_file));
}

TEST_F(GuestRegistration, QuietSavesAndReportsWithoutWriting) {
  config.quiet = true;
  auto record = new_record();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(register_guest_app(config, record, guest_bootstrap(), std::nullopt, observer));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(observed.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(*config.session_file));
}

// Saving comes before printing and observing, so a failed save leaves neither an announcement nor
// an observed summary behind.
TEST_F(GuestRegistration, AFailedSavePrintsNothing) {
  config.session_file = std::filesystem::path("/");
  auto record = new_record();
  ::testing::internal::CaptureStdout();
  auto failed = register_guest_app(config, record, guest_bootstrap(), std::nullopt, observer);
  // The capture is ended before the first ASSERT, which could otherwise leave the test with
  // standard output still captured.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "session path must have a parent directory");
  EXPECT_TRUE(observed.empty());
}

// Twenty characters show the first 8 and the last 4. Sixteen show nothing but the ellipsis,
// because 12 visible characters would give most of a short secret away.
TEST(SecretMask, ShowsOnlyTheEnds) {
  EXPECT_EQ(mask_secret("abcdefgh12345678WXYZ"), "abcdefgh\xE2\x80\xA6WXYZ");
  EXPECT_EQ(mask_secret("short-secret-123"), "\xE2\x80\xA6");
}

control::RuntimeDeploymentConfiguration entry(const char* slug, const char* app_id) {
  control::RuntimeDeploymentConfiguration e;
  e.deployment_id = Uuid::new_v4();
  e.project_slug = slug;
  e.app_id = app_id;
  return e;
}

TEST(DeploymentSelection, RulesInOrder) {
  const std::vector entries{entry("one", "app-1"), entry("two", "app-2"), entry("runtime", "app-3")};
  // The slug wins over the app id: "app-1" alone would pick the first entry, but "runtime" names
  // the third. The result points into the vector passed in, so it is valid only as long as that
  // vector.
  EXPECT_EQ(select_runtime_deployment(entries, "runtime", std::string("app-1"), std::nullopt), &entries[2]);
  EXPECT_EQ(select_runtime_deployment(entries, "x", std::string("app-2"), std::nullopt), &entries[1]);
  // Two of three differ from the guest deployment: none.
  EXPECT_EQ(select_runtime_deployment(entries, "x", std::nullopt, entries[0].deployment_id), nullptr);
  const std::vector two{entry("one", "app-1"), entry("two", "app-2")};
  // The unmatched "app-9" is no error; selection falls through to the entries that differ from the
  // guest deployment, and exactly one is left.
  EXPECT_EQ(select_runtime_deployment(two, "x", std::string("app-9"), two[0].deployment_id), &two[1]);
  EXPECT_EQ(select_runtime_deployment(two, "x", std::nullopt, std::nullopt), nullptr);
  const std::vector one{entry("one", "app-1")};
  // A sole entry is chosen even though it is the guest deployment itself.
  EXPECT_EQ(select_runtime_deployment(one, "x", std::nullopt, one[0].deployment_id), &one[0]);
  EXPECT_EQ(select_runtime_deployment({}, "x", std::nullopt, std::nullopt), nullptr);
}

TEST(DeploymentSelection, PendingTracesFollowTheirProject) {
  runtime::RuntimeTraceRecord record;
  record.id = "t1";
  record.project_id = "old";
  const Uuid selected = Uuid::new_v4();
  EXPECT_EQ(retarget_pending_trace(record, "old", selected, std::nullopt), record);
  // Without a rekeying that explains the change of project, the trace is not retargeted and the
  // result is empty.
  EXPECT_FALSE(retarget_pending_trace(record, "new", selected, std::nullopt));
  auto moved = retarget_pending_trace(record, "new", selected, TraceProjectRekeying{"old", selected, "new"});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->project_id, "new");
  // A rekeying counts only if it names the selected deployment and the project the trace still
  // carries; each of these two lines breaks one of those conditions.
  EXPECT_FALSE(retarget_pending_trace(record, "new", selected, TraceProjectRekeying{"old", Uuid::new_v4(), "new"}));
  EXPECT_FALSE(retarget_pending_trace(record, "new", selected, TraceProjectRekeying{"other", selected, "new"}));
}

}  // namespace pairing_console_test
}  // namespace wexo::gateway
