/*
 * Turns a monitored invocation into a JSON document and writes it to a new file.
 * build_trace_export assembles the observations, feedback scores, redaction notes and the trace
 * itself; write_trace_export_file serializes that document and returns the path or an error text.
 * Missing optional values are written as null, so that records of one sort have the same keys.
 */
#include "cli/tui/trace_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include "cli/monitor/result_labels.hpp"
#include "cli/tui/model/tui_model.hpp"
#include "common/json/pretty_writer.hpp"

namespace wexo::tui {
namespace {

using cli::FeedbackRecord;
using cli::InvocationMonitor;
using cli::MonitorDuration;
using cli::TraceObservation;
using json::json_unsigned;

// Names tried per export, with suffixes 0 to 9, before giving up.
constexpr int kAttempts = 10;

Json id_json(const Uuid& id) { return Json(id.to_string()); }
Json millis_json(const MonitorDuration& duration) { return json_unsigned(duration.whole_millis()); }

// Calls `make` only when there is a value. The helpers below are this function with a fixed
// conversion.
template <class T, class F>
Json or_null(const std::optional<T>& value, F&& make) {
  return value ? make(*value) : Json(nullptr);
}
Json text_or_null(const std::optional<std::string>& text) {
  return or_null(text, [](const std::string& t) { return Json(t); });
}
Json value_or_null(const std::optional<Json>& value) {
  return or_null(value, [](const Json& v) { return v; });
}
Json millis_or_null(const std::optional<MonitorDuration>& duration) { return or_null(duration, millis_json); }
Json count_or_null(const std::optional<std::uint64_t>& count) { return or_null(count, json_unsigned); }

// Any value other than the two named kinds is exported as a span.
Json kind_json(std::uint8_t kind) {
  switch (kind) {
    case cli::observation_kind::kGeneration: return Json("generation");
    case cli::observation_kind::kEvent: return Json("event");
    default: return Json("span");
  }
}

Json stage_json(std::uint8_t stage) {
  const std::string_view label = cli::stage_label(stage);
  // An empty label means the stage has no name to show, which is exported as null.
  return label.empty() ? Json(nullptr) : Json(std::string(label));
}

Json observation_json(const TraceObservation& o) {
  Json out = Json::object();
  out["attributes"] = o.attributes;
  out["capability"] = text_or_null(o.capability);
  out["elapsedMs"] = millis_json(o.duration);
  out["endOffsetMs"] = millis_or_null(o.end_offset);
  out["error"] = text_or_null(o.error);
  out["id"] = id_json(o.observation_id);
  out["input"] = value_or_null(o.input);
  out["model"] = text_or_null(o.model);
  out["modelParameters"] = value_or_null(o.model_parameters);
  out["name"] = o.name;
  out["output"] = value_or_null(o.output);
  out["parentObservationId"] = or_null(o.parent_id, id_json);
  out["provider"] = text_or_null(o.provider_key);
  out["requestElapsedMs"] = millis_or_null(o.request_elapsed);
  out["resident"] = or_null(o.resident, [](bool resident) { return Json(resident); });
  out["stage"] = stage_json(o.stage);
  out["startOffsetMs"] = millis_or_null(o.start_offset);
  out["status"] = cli::observation_status_json(o.status);
  out["type"] = kind_json(o.kind);
  Json usage = Json::object();
  usage["inputTokens"] = count_or_null(o.input_tokens);
  usage["outputTokens"] = count_or_null(o.output_tokens);
  out["usage"] = std::move(usage);
  return out;
}

Json score_json(const FeedbackRecord& record) {
  Json out = Json::object();
  out["event"] = cli::feedback_event_json(record.event);
  out["message"] = text_or_null(record.message);
  out["observationId"] = id_json(record.observation_id);
  out["outcome"] = cli::feedback_outcome_json(record.outcome);
  out["path"] = text_or_null(record.path);
  return out;
}

Json trace_json(const InvocationMonitor& inv, cli::SteadyInstant now) {
  // An invocation without a duration gets the time from seen_at to `now`, so two exports of it can
  // show different values.
  const MonitorDuration elapsed = inv.duration ? *inv.duration : MonitorDuration::from_steady(now - inv.seen_at);
  Json out = Json::object();
  out["agentId"] = inv.route_agent_id;
  out["capability"] = inv.capability;
  Json correlation = Json::object();
  // The invocation is the root of its own trace: one id serves as trace, root observation and
  // record id, and the parent is null.
  correlation["rootObservationId"] = id_json(inv.invocation_id);
  correlation["traceId"] = id_json(inv.invocation_id);
  out["correlation"] = std::move(correlation);
  out["elapsedMs"] = millis_json(elapsed);
  out["error"] = text_or_null(inv.error);
  out["id"] = id_json(inv.invocation_id);
  out["input"] = value_or_null(inv.input_summary);
  out["model"] = inv.model;
  out["modelParameters"] = value_or_null(inv.model_parameters);
  out["name"] = "Agent invocation";
  out["output"] = value_or_null(inv.output_summary);
  out["parentObservationId"] = nullptr;
  out["provider"] = inv.provider_key;
  out["result"] = invocation_status_label(inv.status);
  out["rootObservationId"] = id_json(inv.invocation_id);
  out["sourceAgentId"] = inv.agent_id;
  out["startedUnixMs"] = json_unsigned(inv.started_at_ms);
  out["terminal"] =
      inv.end_kind == cli::invocation_end::kNotEnded ? Json(nullptr) : cli::invocation_outcome_json(inv.end_kind);
  out["tokensPerSecond"] = or_null(inv.tokens_per_second, json::json_float);
  out["ttftMs"] = millis_or_null(inv.ttft);
  out["type"] = "generation";
  return out;
}

// Only describes how the data was captured; the input and output fields are exported as they come.
// One capture_dropped flag covers both directions, so request and response get the same text.
Json redaction_json(const InvocationMonitor& inv) {
  const char* capture = inv.capture_dropped ? "capture dropped" : "bounded redacted summary";
  Json out = Json::object();
  out["credentials"] = "removed";
  out["request"] = capture;
  out["response"] = capture;
  out["truncated"] = inv.capture_truncated;
  return out;
}

// Writes all of `text`, retrying interrupted and partial writes; the errno of a failure, else 0.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // If write takes 4 of 10 bytes, the view shrinks to the last 6 and the loop continues with
    // those.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Closes the descriptor on every way out of the scope. Copying is barred because two owners would
// close the same number twice.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; the errno of a failure, else 0.
  int close() {
    const int fd = fd_;
    // Given up before closing, so the destructor does not close the number again even if this
    // close fails; by then it could belong to another file.
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Takes the error number as an argument, so that building the message cannot change it through
// errno.
Unexpected<std::string> failure(std::string_view step, int error) {
  return unexpected(std::string(step) + std::strerror(error));
}

}  // namespace

Json build_trace_export(const InvocationMonitor& invocation, cli::SteadyInstant now) {
  Json observations = Json::array();
  for (const TraceObservation& observation : invocation.observations)
    observations.push_back(observation_json(observation));
  Json scores = Json::array();
  for (const FeedbackRecord& record : invocation.feedback) scores.push_back(score_json(record));
  Json document = Json::object();
  document["observations"] = std::move(observations);
  document["redaction"] = redaction_json(invocation);
  document["scores"] = std::move(scores);
  document["trace"] = trace_json(invocation, now);
  return document;
}

Result<std::string, std::string> write_trace_export_file(const Uuid& invocation_id, const Json& document) {
  std::error_code error;
  // The overload with an error code reports a missing temporary folder as a value, which is
  // returned as text instead of thrown.
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return unexpected("could not create Trace export: " + error.message());
  return write_trace_export_file(invocation_id, document, folder);
}

Result<std::string, std::string> write_trace_export_file(const Uuid& invocation_id, const Json& document,
                                                         const std::filesystem::path& folder) {
  // The folder is shared with other users: the name must be new (O_EXCL, which also refuses a
  // symbolic link planted on it), a link is never followed, and only the owner may read what
  // holds captured prompts and outputs.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const std::string stem = "wexo-trace-" + invocation_id.to_simple_string() + "-";
  // If the files with suffixes 0 and 1 still exist, the third export of the same invocation gets
  // suffix 2.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string path = (folder / (stem + std::to_string(attempt) + ".json")).string();
    int fd = -1;
    do {
      fd = ::open(path.c_str(), kFlags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // Only a name already taken moves on to the next suffix. Other errors, such as a folder
      // without write permission, would meet the next names too, so they end the export.
      if (errno == EEXIST) continue;
      return failure("could not create Trace export: ", errno);
    }
    OwnedFd file(fd);
    if (const int e = write_all(file.get(), json::write_json_pretty(document))) {
      return failure("could not serialize Trace export: ", e);
    }
    if (const int e = write_all(file.get(), "\n")) return failure("could not finish Trace export: ", e);
    // Some file systems report a failed write only on close, so the path is returned only after
    // close succeeded.
    if (const int e = file.close()) return failure("could not finish Trace export: ", e);
    return path;
  }
  return unexpected(std::string("could not reserve a unique Trace export path"));
}

}  // namespace wexo::tui
