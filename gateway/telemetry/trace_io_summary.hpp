#pragma once
// TraceIoSummary: the bounded, redacted summary of one traced JSON value (an invocation's input or
// output), as the gateway reports it in runtime telemetry and trace uploads.
//
//   TraceIoSummary s = bounded_trace_io_summary(invocation_input);
//   // s.value: redact_trace_io_value(input), or {"summary":"<kind>","truncated":true} when that
//   //          would take more than 128 KiB of compact JSON
//   // s.truncated: something was replaced, cut or left out (see bounded_trace_io_summary)
//   bool cut = trace_summary_is_truncated(s);   // how readers decide, whatever the sender said

#include "common/json/value.hpp"

#include <cstddef>

namespace wexo::telemetry {

// Largest `value` of a summary, as compact JSON.
inline constexpr std::size_t MAX_TRACE_SUMMARY_BYTES = 131072;

struct TraceIoSummary {
  Json value;  // any JSON value, null included
  bool truncated = false;
  // Set by bounded_trace_io_summary only, never sent or read: `value` and `truncated` are as it made
  // them, which the root-summary check accepts by construction (see bounded_trace_io_summary), so the
  // gateway's own check before it sends the summary looks no further. Whoever changes `value` of
  // such a summary clears it (turning `truncated` on keeps it: the check refuses only a summary that
  // says too little); a summary read from a frame or an upload never has it.
  bool bounded = false;

  // `bounded` is not compared: it says where the summary came from, not what it is.
  friend bool operator==(const TraceIoSummary& a, const TraceIoSummary& b) {
    return a.truncated == b.truncated && json::json_equal(a.value, b.value);
  }
};

// Redacts `value` at the root and bounds it: a result of more than MAX_TRACE_SUMMARY_BYTES of compact
// JSON (or one holding text that is not UTF-8) becomes {"summary": <kind of `value`>, "truncated":
// true}, the kind being "null", "boolean", "number", "string", "array" or "object". `truncated` is
// true when the redaction changed anything, when the size bound applied, and also when the result
// shows signs of truncation of its own (json_value_shows_truncation: a member "truncated" holding
// true, a text containing " chars total>"), so that every summary made here passes the receivers'
// under-reporting check. Never fails. The result has `bounded` set: every step of the redaction
// gives a value that redaction_again_keeps accepts (a placeholder, a string at most as long as the
// limit whose kept text is a prefix of the original text, containers within the bounds), the size
// and UTF-8 checks are the canonical check's own on the same value, and `truncated` covers every
// sign of truncation in it.
TraceIoSummary bounded_trace_io_summary(const Json& value);

// True when bounding `value` as a summary value gives back the same value: the form every
// bounded_trace_io_summary result has. (Uses redact_trace_io_value_again, which accepts the "more
// fields" marker and strings cut earlier.) With `shows_truncation`, a true answer also sets it to
// json_value_shows_truncation(value), found in the same walk.
bool is_canonical_trace_summary_value(const Json& value, bool* shows_truncation = nullptr);

// Signs of redaction, cutting or replacement:
// - a string of 98,304 characters or more, a redaction placeholder, or one containing " chars total>";
// - an array of 128 elements or more, or one with an element that shows truncation;
// - an object of 128 members or more, one with a member "truncated" holding true, or one with a
//   member value that shows truncation (member names are not looked at otherwise);
// - never null, a boolean or a number.
bool json_value_shows_truncation(const Json& value);

// summary.truncated, or json_value_shows_truncation(summary.value).
bool trace_summary_is_truncated(const TraceIoSummary& summary);

}  // namespace wexo::telemetry
