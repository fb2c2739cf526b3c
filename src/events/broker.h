// The event broker: fan-out of small JSON events from publishers (handlers, jobs) to the open
// event streams. A publisher never waits: a subscriber whose queue of 256 events is full
// misses the event. Each event is encoded once; every subscriber gets the same bytes.
// Thread-safe.
#pragma once

#include <cstddef>
#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace zv::events {

class Broker;

// An encoded event, shared by every subscriber that received it.
using Message = std::shared_ptr<const std::string>;

// The queue of one subscriber. Created by Broker::Subscribe.
class Queue {
 public:
  static constexpr size_t kCapacity = 256;

  // The oldest queued event, or null when none is queued. Never blocks.
  Message TryPop();
  // Waits for an event; null once the queue is closed and empty, or when `stop` ends.
  Message Pop(std::stop_token stop);
  // True after cancellation: nothing more will be queued.
  bool closed() const;
  // `notify` is called, from the publisher's thread and outside the queue's lock, after an
  // event was queued and after the queue was closed. It must not block.
  void SetNotify(std::function<void()> notify);

 private:
  friend class Broker;
  // Queues `m` unless full or closed; never waits.
  void Offer(const Message& m);
  void Close();

  mutable std::mutex mu_;
  std::condition_variable_any ready_;
  // Guarded by mu_.
  std::deque<Message> items_;
  bool closed_ = false;
  std::function<void()> notify_;
};

// A subscription: the queue plus the duty to cancel. Cancels when destroyed. Move-only.
class Subscription {
 public:
  Subscription() = default;
  Subscription(Broker* broker, std::shared_ptr<Queue> q) : broker_(broker), queue_(std::move(q)) {}
  Subscription(Subscription&& o) noexcept;
  Subscription& operator=(Subscription&& o) noexcept;
  ~Subscription() { Cancel(); }

  Queue& queue() const { return *queue_; }
  const std::shared_ptr<Queue>& shared_queue() const { return queue_; }
  // Removes the queue from the broker and closes it. Calling it again does nothing.
  void Cancel();

 private:
  Broker* broker_ = nullptr;
  std::shared_ptr<Queue> queue_;
};

class Broker {
 public:
  Subscription Subscribe();

  // Encodes `value` once (an object's top-level members in lexical key order; nested values
  // keep their own order; bytes that are not UTF-8 become U+FFFD) and offers it to every
  // subscriber.
  void Publish(const nlohmann::ordered_json& value);

  // Publishes {"type": type, key: value, ...}.
  void Emit(std::string_view type,
            std::initializer_list<std::pair<std::string_view, nlohmann::ordered_json>> members = {});

  // Closes every subscriber's queue and forgets it: each stream ends once it has sent what
  // was queued before. For when the clients' sessions end (a lock).
  void CloseAll();

  size_t SubscriberCount() const;

 private:
  friend class Subscription;
  void Remove(const std::shared_ptr<Queue>& q);

  mutable std::shared_mutex mu_;
  std::set<std::shared_ptr<Queue>> subscribers_;  // guarded by mu_
};

}  // namespace zv::events
