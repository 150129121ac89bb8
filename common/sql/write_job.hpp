#pragma once
// One caller's batch in a write queue (sqlite_write_queue.hpp, pg_write_queue.hpp): its
// statements, each one's outcome once the batch has run, and the signal that the outcomes are in.

#include <utility>
#include <vector>

#include "common/async/channel.hpp"
#include "common/sql/pool.hpp"

namespace wexo::sql {

struct WriteJob {
  explicit WriteJob(std::vector<BatchStatement> s) : statements(std::move(s)), outcomes(statements.size()) {}
  std::vector<BatchStatement> statements;
  std::vector<BatchOutcome> outcomes;
  async::Channel<bool> done{1};  // signalled once the outcomes are in
};

}  // namespace wexo::sql
