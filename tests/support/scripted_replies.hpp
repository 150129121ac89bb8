#pragma once
// The script book of a scripted test server: per route, a queue of replies and a default reply once
// the queue is used up, and every request recorded in arrival order. Safe from any thread.
//
//   ScriptedReplies<Route, Reply, Record> replies(default_replies());
//   replies.script(Route::models, Reply{.status = 500});
//   Reply reply = replies.take(std::move(record));   // in the server's handler
//   replies.wait_for(2, 10s);                        // in the test

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace wexo::testing {

// `Record` has a member `route` of type `Route`.
template <class Route, class Reply, class Record>
class ScriptedReplies {
 public:
  explicit ScriptedReplies(std::map<Route, Reply> defaults) : defaults_(std::move(defaults)) {}

  // Queues a reply for the next request of `route`.
  void script(Route route, Reply reply) {
    std::lock_guard lock(mutex_);
    scripts_[route].push_back(std::move(reply));
  }

  // Replaces the reply given once the route's script is used up.
  void set_default(Route route, Reply reply) {
    std::lock_guard lock(mutex_);
    defaults_[route] = std::move(reply);
  }

  // Records the request and returns the next reply of its route.
  Reply take(Record record) {
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      auto& queue = scripts_[record.route];
      if (queue.empty()) {
        reply = defaults_[record.route];
      } else {
        reply = std::move(queue.front());
        queue.pop_front();
      }
      recorded_.push_back(std::move(record));
    }
    recorded_cv_.notify_all();
    return reply;
  }

  std::vector<Record> recorded() const {
    std::lock_guard lock(mutex_);
    return recorded_;
  }

  std::vector<Record> recorded_to(Route route) const {
    std::lock_guard lock(mutex_);
    std::vector<Record> out;
    for (const auto& record : recorded_) {
      if (record.route == route) out.push_back(record);
    }
    return out;
  }

  // Waits until at least `count` requests were recorded; false on timeout.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return recorded_cv_.wait_for(lock, timeout, [&] { return recorded_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_cv_;
  std::map<Route, std::deque<Reply>> scripts_;
  std::map<Route, Reply> defaults_;
  std::vector<Record> recorded_;
};

}  // namespace wexo::testing
