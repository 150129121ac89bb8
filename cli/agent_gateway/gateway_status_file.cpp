/*
 * Keeps the latest relay status in a small JSON file and reads it back for a status query from
 * another process. Recording stores the text in shared state and leaves the disk work to a single
 * background writer, so callers do not wait for the file. The reader accepts a record only if its
 * fields have the expected types and the recorded process still exists.
 */
#include "cli/agent_gateway/gateway_status_file.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <utility>

#include "common/async/blocking.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/platform/file_read.hpp"
#include "common/platform/file_write.hpp"

namespace wexo::cli {

// Shared with the background writer, which may outlive the GatewayStatusFile. `mutex` guards
// `pending` and `writing`; `path` is set at construction and then read without the lock.
struct GatewayStatusFile::State {
  std::filesystem::path path;
  std::mutex mutex;
  std::condition_variable written;
  std::optional<std::string> pending;  // the newest text not written yet
  bool writing = false;
};

std::filesystem::path gateway_status_file_path(const std::filesystem::path& home_dir, std::string_view profile) {
  return home_dir / ("gateway-status-" + std::string(profile) + ".json");
}

std::string_view relay_status_name(gateway::RelayStatus state) {
  switch (state) {
    case gateway::RelayStatus::connected: return "connected";
    case gateway::RelayStatus::reconnecting: return "reconnecting";
    case gateway::RelayStatus::authorization_required: return "authorization required";
    case gateway::RelayStatus::degraded: return "degraded";
  }
  return "unknown";
}

GatewayStatusFile::GatewayStatusFile(std::filesystem::path path) : state_(std::make_shared<State>()) {
  state_->path = std::move(path);
}

void GatewayStatusFile::record(gateway::RelayStatus state, std::string message) {
  Json record = Json::object();
  record["pid"] = json::json_unsigned(static_cast<std::uint64_t>(::getpid()));
  record["state"] = std::string(relay_status_name(state));
  record["message"] = std::move(message);
  std::string text = json::write_json(record);
  {
    std::lock_guard lock(state_->mutex);
    // Overwrites a text not yet taken, so intermediate states can be skipped: with A being
    // written, recording B and then C leaves C as the next write.
    state_->pending = std::move(text);
    if (state_->writing) return;  // the write under way takes it next
    state_->writing = true;
  }
  async::BlockingPool::shared().detach([s = state_] {
    while (true) {
      std::string text;
      {
        std::lock_guard lock(s->mutex);
        // Checking for work and clearing `writing` happen under one lock; otherwise a record made
        // in between would see a writer still active and its text would stay unwritten.
        if (!s->pending) {
          s->writing = false;
          s->written.notify_all();
          return;
        }
        text = std::move(*s->pending);
        s->pending.reset();
      }
      // A status that cannot be written is only missing from --status: the gateway goes on.
      (void)write_file_with_parents(s->path, text);
    }
  });
}

// Returns once the writer is idle, at once if nothing was recorded; it does not tell whether the
// writes succeeded.
void GatewayStatusFile::wait_written() const {
  std::unique_lock lock(state_->mutex);
  state_->written.wait(lock, [&] { return !state_->writing; });
}

std::optional<GatewayLiveStatus> read_gateway_live_status(const std::filesystem::path& home_dir,
                                                          std::string_view profile) {
  auto text = read_text_file_if_exists(gateway_status_file_path(home_dir, profile));
  if (!text || !*text) return std::nullopt;
  auto value = json::read_json(**text);
  if (!value || !value->is_object()) return std::nullopt;
  const Json& record = *value;
  if (!record.contains("pid") || !record["pid"].is_number_integer() || !record.contains("state") ||
      !record["state"].is_string() || !record.contains("message") || !record["message"].is_string()) {
    return std::nullopt;
  }
  const auto pid = record["pid"].get<std::int64_t>();
  // Signal 0 delivers nothing and tests for existence. Just ESRCH means the process is gone; a
  // refusal such as EPERM still proves that it exists. Values of 0 and below are rejected first
  // because kill treats them as process groups.
  if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) return std::nullopt;
  return GatewayLiveStatus{record["state"].get<std::string>(), record["message"].get<std::string>()};
}

std::string gateway_live_status_line(const GatewayLiveStatus& status) {
  std::string line = "Relay: " + status.state;
  if (!status.message.empty()) line += ": " + status.message;
  return line;
}

}  // namespace wexo::cli
