#pragma once
// The bounded queue between the monitor's producers (any thread or task) and the terminal UI. A
// push never waits: a full queue first lets a newer event take the place of a queued one with the
// same coalescing key, then gives up the oldest unprotected event, and counts every event it loses.
// The receiver learns the count as a `Dropped` event.
//
//   auto [sender, receiver] = MonitorEventQueue::create();
//   (void)sender.push(MonitorEvent::Connection{});     // a failure hands the event back: discard it
//   while (auto event = co_await receiver.recv()) apply(*event);   // none once closed and drained
//
// Copies of a Sender are further producers; when the last one is gone the receiver drains what is
// queued and then gets none. When the Receiver is gone every push fails at once.
// `recv` honours Asio cancellation and takes nothing when it is cancelled before it completes, so
// racing it against a timer loses no event and no drop count.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "cli/monitor/monitor_event.hpp"
#include "common/async/awaitable.hpp"
#include "common/result.hpp"

namespace wexo::cli {

class MonitorEventQueue {
 public:
  static constexpr std::size_t kCapacity = 2048;

  struct State;

  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    Sender(const Sender& other);
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other);
    Sender& operator=(Sender&& other) noexcept;
    ~Sender();

    // Success, or the event handed back: when the receiver is gone (nothing counted), or when the
    // queue is full of protected events and this one is protected too (counted).
    Result<void, MonitorEvent> push(MonitorEvent event) const;

    // Events lost since the receiver last took the count.
    std::uint64_t pending_drops() const;

   private:
    void release() noexcept;
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();

    // `Dropped` with the count of lost events when there is one (ahead of queued events), else the
    // oldest event, waiting while there is none; none once every sender is gone and the ring is empty.
    asio::awaitable<std::optional<MonitorEvent>> recv();

    struct TryRecv {
      std::optional<MonitorEvent> event;
      bool closed = false;  // no event, and every sender is gone
    };
    // Never waits: the oldest event, else `Dropped` with the count, else nothing.
    TryRecv try_recv();

    // Events in the ring now.
    std::size_t queued() const;

   private:
    void release() noexcept;
    std::shared_ptr<State> state_;
  };

  // One sender and one receiver over a fresh queue, with room for kCapacity events allocated now.
  static std::pair<Sender, Receiver> create();
};

}  // namespace wexo::cli
