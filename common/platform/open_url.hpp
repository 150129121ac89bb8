#pragma once
// Opening a URL in the system's web browser, without a shell: the URL is handed to the opener
// program as one argument (xdg-open through posix_spawnp on Linux, ShellExecuteW on Windows), so no
// character of it is ever interpreted by a command interpreter. Callers validate and re-serialize
// the URL first; this layer only refuses texts that are not http(s) URLs or hold control characters.

#include <functional>
#include <string>

#include "common/result.hpp"

namespace wexo {

// Starts the system browser on `url` and returns without waiting for it (the child is reaped in
// the background). Fails with the system's error text.
Result<void, std::string> open_url_in_system_browser(const std::string& url);

// How a URL gets opened; open_url_in_system_browser in the program, a recording fake in tests.
using UrlOpener = std::function<Result<void, std::string>(const std::string& url)>;

}  // namespace wexo
