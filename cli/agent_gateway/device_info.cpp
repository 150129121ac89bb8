/*
 * Builds the JSON description of this machine from fixed values and a host name taken from the
 * environment.
 */
#include "cli/agent_gateway/device_info.hpp"

#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "common/platform/env.hpp"
#include "common/text/unicode.hpp"

namespace wexo::cli {
namespace {

std::string device_host_name() {
  for (const char* name : {"HOSTNAME", "HOST", "COMPUTERNAME"}) {
    const std::optional<std::string> value = env_text(name);
    // An unset variable passes to the next name, but the first set one decides: HOSTNAME="  " with
    // HOST="pc1" gives "local computer".
    if (!value) continue;
    const std::string_view trimmed = trim_whitespace(*value);
    return trimmed.empty() ? std::string("local computer") : std::string(trimmed);
  }
  return "local computer";
}

}  // namespace

Json gateway_device_info() {
  // Read once, so the display name and the hostname field agree.
  const std::string host = device_host_name();
  return Json::object({
      {"name", "Wexo on " + host},
      {"kind", "computer"},
      {"platform", "windows"},
      {"device", Json::object({{"architecture", "x86_64"}, {"hostname", host}})},
      {"application", Json::object({{"name", "Wexo"}, {"version", std::string(kVersion)}})},
  });
}

}  // namespace wexo::cli
