#pragma once
// The local OpenClaw Gateway address rule: a configured URL becomes an OpenClawEndpoint (host and
// port) only when it names this machine over plain http. Every OpenClaw request starts from one.
//
//   WEXO_TRY(OpenClawEndpoint endpoint, validate_local_openclaw_url(" http://[::1]:9000/v1 "));
//   // endpoint.host == "::1", endpoint.port == 9000

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo::openclaw {

// The provider kind OpenClaw providers are registered and reported under.
inline constexpr std::string_view OPENCLAW_PROVIDER_KIND = "openclaw";
// The port of a URL that names none.
inline constexpr std::uint16_t DEFAULT_OPENCLAW_GATEWAY_PORT = 18789;
// The name Docker gives the host machine inside its containers.
inline constexpr std::string_view kDockerHostName = "host.docker.internal";

// Host and port of an accepted OpenClaw Gateway URL. The host is as written, without the square
// brackets of the bracketed form ("::1").
struct OpenClawEndpoint {
  std::string host;
  std::uint16_t port = 0;

  bool operator==(const OpenClawEndpoint&) const = default;
};

// The steps, in order (the first failure decides):
// - trimmed of Unicode white space; must begin with "http://" exactly, else
//   "only local http:// OpenClaw Gateway URLs are supported";
// - the authority runs to the first "/" (the rest is ignored; "?", "#" and "@" stay in it); empty:
//   "OpenClaw Gateway URL is missing a host";
// - "[host]" form: no "]" is "invalid IPv6 loopback URL"; ":" right after "]" makes the rest the
//   port text, anything else after "]" is ignored (default port);
// - plain form: "host", "host:port" (port text may be empty), more colons are
//   "invalid OpenClaw Gateway authority";
// - the port text is read with parse_port_number before the host is judged;
// - host: "localhost", "127.0.0.1", "::1", kDockerHostName, or a dot-free name of ASCII letters,
//   digits and "-"; else "only local OpenClaw Gateway hosts are supported".
Result<OpenClawEndpoint, std::string> validate_local_openclaw_url(std::string_view url);

}  // namespace wexo::openclaw
