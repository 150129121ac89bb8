#pragma once
// The Trace export of the trace inspector's E key: one invocation as the monitor holds it (bounded
// summaries, redacted errors), written as a JSON document to a new file in the temporary folder for
// the external editor.
//
//   const Json document = build_trace_export(invocation, now);
//   auto path = write_trace_export_file(invocation.invocation_id, document);
//   // "/tmp/wexo-trace-8f14e45fceea467fa4b23b7e0a5c9d21-0.json", or an error text

#include <filesystem>
#include <string>

#include "cli/monitor/agent_monitor.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace wexo::tui {

// The document: "observations", "redaction", "scores" and "trace". A running invocation's
// "elapsedMs" is counted from when the monitor saw it start to `now`.
Json build_trace_export(const cli::InvocationMonitor& invocation, cli::SteadyInstant now);

// Writes the document, two-space indented and followed by one line feed, to a new file
// "wexo-trace-<32 hex digits>-<0 to 9>.json" in the system's temporary folder and returns its path.
// The file is created only when no entry of that name exists (a symbolic link counts as one and is
// never followed), readable by its owner alone. Errors: "could not reserve a unique Trace export
// path" when all ten names are taken, else "could not create Trace export: ", "could not serialize
// Trace export: " or "could not finish Trace export: " with the system's error text.
Result<std::string, std::string> write_trace_export_file(const Uuid& invocation_id, const Json& document);
// The same in `folder`.
Result<std::string, std::string> write_trace_export_file(const Uuid& invocation_id, const Json& document,
                                                         const std::filesystem::path& folder);

}  // namespace wexo::tui
