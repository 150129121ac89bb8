#pragma once
// The running Agent Gateway's last connection status, kept in a file of its state folder so that
// `wexo --status` (another process) can say whether it is connected or degraded, and why:
//
//   <home>/gateway-status-<profile>.json   {"pid":4242,"state":"degraded","message":"..."}
//
//   auto file = std::make_shared<GatewayStatusFile>(gateway_status_file_path(home, profile));
//   file->record(RelayStatus::degraded, text);             // from any thread; never blocks
//   auto live = read_gateway_live_status(home, profile);   // --status: none unless its process runs
//
// The writes run on the blocking pool, one at a time; reports that come while one is written are
// folded into the next write, which takes the newest. The file is replaced whole (temp and rename).

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/relay/status_observer.hpp"

namespace wexo::cli {

std::filesystem::path gateway_status_file_path(const std::filesystem::path& home_dir, std::string_view profile);

// The state's name in the file and on the status line: "connected", "reconnecting",
// "authorization required", "degraded".
std::string_view relay_status_name(gateway::RelayStatus state);

class GatewayStatusFile {
 public:
  explicit GatewayStatusFile(std::filesystem::path path);

  void record(gateway::RelayStatus state, std::string message);
  // Blocks until the writes asked for so far are done; for tests.
  void wait_written() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct GatewayLiveStatus {
  std::string state;
  std::string message;
};

// What a running gateway of this profile wrote; none when there is no readable file or its process
// no longer runs.
std::optional<GatewayLiveStatus> read_gateway_live_status(const std::filesystem::path& home_dir,
                                                          std::string_view profile);

// "Relay: <state>", then ": <message>" when there is one.
std::string gateway_live_status_line(const GatewayLiveStatus& status);

}  // namespace wexo::cli
