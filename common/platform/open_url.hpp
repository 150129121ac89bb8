#pragma once
// Opening a URL in the system's web browser, without a shell: the URL is handed to the opener
// program as one argument (xdg-open through posix_spawnp on Linux, ShellExecuteW on Windows), so no
// character of it is ever interpreted by a command interpreter. Callers validate and re-serialize
// the URL first; this layer only refuses texts that are not http(s) URLs or hold control characters.

#include <functional>
#include <string>

#include "common/result.hpp"

namespace wexo {

// Starts the system browser on `url`. It blocks for up to 1.5 s, so call it off the io threads: an
// opener that ends within that time with a failure is the error "xdg-open failed with exit status
// <n>"; one still running then (a browser it started in the foreground) counts as opened, and is
// reaped in the background. Without a display (DISPLAY and WAYLAND_DISPLAY unset or empty; not on
// macOS or Windows) nothing is started: "no display to open a browser on (...)". No opener on the
// PATH: "xdg-open was not found"; other failures to start it: the system's error text.
Result<void, std::string> open_url_in_system_browser(const std::string& url);

// How a URL gets opened; open_url_in_system_browser in the program, a recording fake in tests.
using UrlOpener = std::function<Result<void, std::string>(const std::string& url)>;

}  // namespace wexo
