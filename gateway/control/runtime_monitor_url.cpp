#include "gateway/control/runtime_monitor_url.hpp"

#include "common/text/unicode.hpp"

namespace wexo::control {

Result<Url, std::string> runtime_monitor_url(std::string_view server_address) {
  auto parsed = Url::parse(trim_whitespace(server_address));
  if (!parsed) return unexpected("server address is invalid: " + parsed.error());
  std::string_view stream_scheme;
  if (parsed->scheme() == "https") {
    stream_scheme = "wss";
  } else if (parsed->scheme() == "http") {
    stream_scheme = "ws";
  } else {
    return unexpected("server address scheme " + std::string(parsed->scheme()) + " is not supported");
  }
  auto converted = parsed->with_scheme(stream_scheme);
  if (!converted) return unexpected(std::string("server address scheme could not be converted"));
  return converted->with_path(RUNTIME_MONITOR_PATH);
}

}  // namespace wexo::control
