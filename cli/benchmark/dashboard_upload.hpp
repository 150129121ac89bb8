#pragma once
// Filing a finished comparison in the Dashboard history through the gateway's control client.
//
//   co_await upload_comparison(record, *control_client_slot, clock);   // always sets record.message
//
// The slot is copied once. The upload stops, with its reason in the message, when nothing was
// measured, when the gateway holds no Dashboard authorization, when the runtime configuration
// does not come within 10 s or names another gateway, when the first run's routes are not binding
// ids of exactly one primary deployment, when the record cannot be built or breaks the record
// limits, or when the upload does not succeed within 10 s. Server and network texts are redacted.

#include <chrono>
#include <string_view>

#include "cli/benchmark/comparison_record.hpp"
#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "gateway/control/control_client.hpp"

namespace wexo::benchmark {

inline constexpr std::chrono::seconds kDashboardRequestLimit{10};

inline constexpr std::string_view kUploadSkipped =
    "Comparison completed locally; Dashboard history upload was skipped because ";

// `slot` may be null: no authorization.
asio::awaitable<void> upload_comparison(ComparisonRecord& record, const control::ControlClientSlot* slot,
                                        async::Clock& clock);

}  // namespace wexo::benchmark
