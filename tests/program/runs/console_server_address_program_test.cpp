// The built program whose server.address names another listener on this machine: a self-hosted
// Server listening on every IPv4 address of a port while server.address is [::1] on that same
// port, where a recording listener stands. The Console's calls are answered by the Server itself,
// and the recording listener never hears of them.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/support/raw_http.hpp"
#include "tests/support/running_process.hpp"
#include "tests/support/temp_home.hpp"

namespace wexo::testing {
namespace console_server_address_program_test {

using namespace std::chrono_literals;

// Accepts and counts connections on [::1] until destroyed; sends nothing.
class RecordingListenerV6 {
 public:
  // Leaving sin6_port at zero makes the kernel pick a free port, which getsockname then reads back
  // into the same struct. If any socket call fails, fd_ is -1 and no thread is started, so
  // listening() turns false and the test can skip.
  RecordingListenerV6() {
    fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(address.sin6_port);
    // Started last, since the loop reads fd_ from its first pass.
    thread_ = std::thread([this] {
      while (!stopping_) {
        pollfd waiting{fd_, POLLIN, 0};
        // The 50 ms limit lets the loop look at stopping_ again while nobody connects; blocking in
        // accept would leave the destructor's join waiting for a connection.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int connection = ::accept(fd_, nullptr, nullptr);
        if (connection < 0) continue;
        ++accepted_;
        ::close(connection);
      }
    });
  }
  // The order matters: raise the flag, join the loop, then close. Closing first would let the
  // thread poll a descriptor number that may already belong to something else.
  ~RecordingListenerV6() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  // Atomic because the loop's thread adds to it while the test's thread reads it.
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

TEST(ConsoleServerAddressProgram, ForwardedCallsStayInThisServerWhateverServerAddressNames) {
  RecordingListenerV6 recorder;
  if (!recorder.listening()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const std::string port = std::to_string(recorder.port());
  // An IPv6 address needs brackets in a URL, so that its colons are not taken for the port's: port
  // 40001 gives [::1]:40001.
  const std::string public_host = "[::1]:" + port;

  TempHome home;
  home.env().set("NO_COLOR", "1");
  home.env().set("WEXO_DEPLOYMENT_MODE", "self-hosted");
  home.env().set("WEXO_ADMIN_KEY", "console-address-admin-key-0123456789abcdef");
  home.env().set("WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", "console-address-bootstrap-0123456789abcdef");
  home.env().set("WEXO_API_KEY_PEPPER", "console-address-pepper-0123456789abcdef");
  home.env().set("WEXO_PROVIDER_SECRET_KEY", "console-address-provider-secret-0123456789");
  std::filesystem::create_directories(home.wexo());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program starts and reads it.
  std::ofstream(home.wexo() / "config.toml") << "[server]\naddress = \"http://" << public_host << "\"\n";

  RunningProcess wexo(WEXO_BINARY_PATH, {"--server-only"});
  // The port comes from server.address while the bind address is 0.0.0.0. The recorder holds the
  // port on [::1] only, so the two listeners can share the number.
  ASSERT_TRUE(wexo.wait_for_out("wexo server listening addr=0.0.0.0:" + port)) << wexo.out() << wexo.err();
  ASSERT_TRUE(wexo.wait_for_out("Wexo Console: ")) << wexo.out();
  std::smatch match;
  // Kept in a named string because match holds iterators into it and is read again when the
  // sign-in body is built.
  const std::string out = wexo.out();
  ASSERT_TRUE(std::regex_search(
      out, match, std::regex("Wexo Console: http://\\[::1\\]:" + port + "/#console_token=([0-9a-f]{64})\n")))
      << out;

  // The browser, having opened the public address, signs in and calls the Server's routes: the
  // requests reach the Server on 127.0.0.1 with the public host and origin.
  const std::uint16_t listen_port = recorder.port();
  const std::string origin = "http://" + public_host;
  const RawHttpAnswer signed_in =
      raw_http(listen_port, {.method = "POST",
                             .target = "/api/console/session",
                             .headers = {{"content-type", "application/json"}, {"origin", origin}},
                             .body = R"({"token":")" + match[1].str() + R"("})",
                             .host = public_host});
  ASSERT_EQ(signed_in.status, 204) << signed_in.body;
  const std::string set_cookie = signed_in.header("set-cookie").value_or("");
  // Only the name=value pair goes back to the Server: "a=b; Path=/" becomes "a=b". Without a
  // semicolon, find gives npos and the whole value is kept.
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

  const RawHttpAnswer status =
      raw_http(listen_port, {.target = "/api/runtime/status", .headers = {{"cookie", cookie}}, .host = public_host});
  EXPECT_EQ(status.status, 200) << status.body;
  // The recorder sends no bytes, so a body with this name cannot have come from it.
  EXPECT_NE(status.body.find("\"wexo-server\""), std::string::npos) << status.body;
  const RawHttpAnswer created =
      raw_http(listen_port, {.method = "POST",
                             .target = "/api/runtime/apps",
                             .headers = {{"cookie", cookie}, {"origin", origin}, {"content-type", "application/json"}},
                             .body = R"({"name":"Addressed App"})",
                             .host = public_host});
  EXPECT_EQ(created.status, 201) << created.body;
  const RawHttpAnswer listed =
      raw_http(listen_port, {.target = "/api/runtime/apps", .headers = {{"cookie", cookie}}, .host = public_host});
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find("addressed-app"), std::string::npos) << listed.body;

  // Read after the last call, so it covers start-up and every request above. A single connection
  // to [::1] on this port, even one closed at once, would make it non-zero.
  EXPECT_EQ(recorder.accepted(), 0) << "a forwarded call went to server.address";
  wexo.signal(SIGTERM);
  EXPECT_EQ(wexo.wait(), 0) << wexo.err();
}

}  // namespace console_server_address_program_test
}  // namespace wexo::testing
