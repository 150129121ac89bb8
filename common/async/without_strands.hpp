#pragma once
// The executor under the strands that wrap `executor`: for what serves a whole io_context (a
// shared HTTP client) rather than the strand of one request that happens to ask for it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace wexo::async {

// An io_context's executor that counts as outstanding work (execution::outstanding_work.tracked).
using TrackedIoExecutor = boost::asio::io_context::basic_executor_type<std::allocator<void>, 4>;

inline boost::asio::any_io_executor without_strands(const boost::asio::any_io_executor& executor) {
  namespace asio = boost::asio;
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
    return without_strands(strand->get_inner_executor());
  }
  if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
    return strand->get_inner_executor();
  }
  if (const auto* strand = executor.target<asio::strand<TrackedIoExecutor>>()) return strand->get_inner_executor();
  return executor;
}

}  // namespace wexo::async
