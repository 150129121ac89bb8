#pragma once
// What the terminal UI's pairing worker receives for one pairing request: the offer that the
// pairing panel shows, or an error text for the status line.
//
//   DevicePairingReplies replies(1);
//   co_spawn(executor, request_device_pairing(shared, replies), detached);   // sends exactly one
//   std::optional<DevicePairingReply> reply = co_await replies.receive();

#include <optional>
#include <string>

#include "common/async/channel.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace wexo::cli {

struct DevicePairingOffer {
  std::optional<std::string> device_endpoint;  // the Server address a device pairs with; none: no public endpoint
  std::optional<std::string> terminal_qr;      // the pairing QR code, already rendered as lines of text
  std::string expires_at;
  std::optional<Uuid> enrollment_id;

  bool operator==(const DevicePairingOffer&) const = default;
};

using DevicePairingReply = Result<DevicePairingOffer, std::string>;
using DevicePairingReplies = async::Channel<DevicePairingReply>;

}  // namespace wexo::cli
