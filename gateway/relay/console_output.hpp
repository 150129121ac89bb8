#pragma once
// How the gateway speaks to the person at the console: whole lines on standard output
// (announcements) or standard error (connection problems), silenced by the run's quiet flag; links
// as terminal hyperlinks; status reports to the embedding's observer, quiet or not.

#include "gateway/relay/status_observer.hpp"

#include <string>
#include <string_view>

namespace wexo::gateway {

// The text as an OSC 8 hyperlink to itself when standard output is a terminal, else unchanged.
std::string terminal_emphasis(std::string_view text);

// Unless quiet: the text and a line feed, written under the stream's lock; write errors ignored.
void console_println(bool quiet, std::string_view text);
void console_eprintln(bool quiet, std::string_view text);

// Passes {state, message} to the observer when there is one.
void report_gateway_status(const StatusObserverRef& observer, RelayStatus state, std::string message);

}  // namespace wexo::gateway
