#pragma once
// The Dashboard address the terminal UI starts with: known (or none), or still being asked for.
// While it is asked for, the header names what it waits for; the answer (none: there is no
// address) fills it in.

#include <optional>
#include <string>
#include <variant>

#include "common/async/oneshot.hpp"

namespace wexo::tui {

using DashboardUrlSender = async::OneShot<std::optional<std::string>>::Sender;
using DashboardUrlReceiver = async::OneShot<std::optional<std::string>>::Receiver;

struct PendingDashboardUrl {
  std::string waiting_for;  // the header's text meanwhile: "waiting for https://wexo.example.com"
  DashboardUrlReceiver answer;
};

using DashboardUrl = std::variant<std::optional<std::string>, PendingDashboardUrl>;

}  // namespace wexo::tui
