/*
 * Fans each published value out to the current subscribers as one serialized string. Publish
 * builds the text, then offers the same shared pointer to each queue; consumers block in Pop, or
 * poll with TryPop after the notify callback. Closing goes through the queue too, waking waiters
 * and firing the callback a last time. Where both locks are needed, the broker's is taken before
 * the queue's.
 */
#include "events/broker.h"

#include <algorithm>
#include <vector>

namespace zv::events {

Message Queue::TryPop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return nullptr;
  Message m = std::move(items_.front());
  items_.pop_front();
  return m;
}

Message Queue::Pop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  ready_.wait(lock, stop, [&] { return !items_.empty() || closed_; });
  // Messages queued before a close or stop are still delivered; null comes only once the queue is
  // empty.
  if (items_.empty()) return nullptr;
  Message m = std::move(items_.front());
  items_.pop_front();
  return m;
}

bool Queue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void Queue::SetNotify(std::function<void()> notify) {
  std::lock_guard lock(mu_);
  notify_ = std::move(notify);
}

void Queue::Offer(const Message& m) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mu_);
    // A full queue drops the new message rather than blocking the publisher, keeping the older
    // ones.
    if (closed_ || items_.size() >= kCapacity) return;
    items_.push_back(m);
    notify = notify_;
  }
  ready_.notify_one();
  // Runs with the queue unlocked, so the callback may call TryPop; the broker's lock is still held
  // during Publish, so it must not subscribe or cancel.
  if (notify) notify();
}

void Queue::Close() {
  std::function<void()> notify;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    notify = std::move(notify_);
  }
  ready_.notify_all();
  if (notify) notify();
}

Subscription::Subscription(Subscription&& o) noexcept
    : broker_(std::exchange(o.broker_, nullptr)), queue_(std::move(o.queue_)) {}

Subscription& Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    Cancel();
    broker_ = std::exchange(o.broker_, nullptr);
    queue_ = std::move(o.queue_);
  }
  return *this;
}

void Subscription::Cancel() {
  if (broker_ == nullptr || !queue_) return;
  broker_->Remove(queue_);
  broker_ = nullptr;
}

Subscription Broker::Subscribe() {
  auto q = std::make_shared<Queue>();
  std::unique_lock lock(mu_);
  subscribers_.insert(q);
  return Subscription(this, std::move(q));
}

void Broker::Remove(const std::shared_ptr<Queue>& q) {
  std::unique_lock lock(mu_);
  // After CloseAll the queue is already closed and gone from the set, so the erase and the Close
  // both do nothing.
  subscribers_.erase(q);
  q->Close();
}

void Broker::Publish(const nlohmann::ordered_json& value) {
  // Texts that are not UTF-8 (a file name from another system, say) are sent with U+FFFD in
  // place of the bad bytes, as the API's answers are: the event still reaches every client.
  constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
  std::string text;
  if (value.is_object()) {
    // Members go out in key order, at the top level only: type "x" followed by id 3 is sent with
    // id first.
    std::vector<std::pair<std::string, const nlohmann::ordered_json*>> members;
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &*it);
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    nlohmann::ordered_json sorted = nlohmann::ordered_json::object();
    for (auto& [k, v] : members) sorted[k] = *v;
    text = sorted.dump(-1, ' ', false, kReplace);
  } else {
    text = value.dump(-1, ' ', false, kReplace);
  }
  auto m = std::make_shared<const std::string>(std::move(text));
  std::shared_lock lock(mu_);
  for (const auto& q : subscribers_) q->Offer(m);
}

void Broker::Emit(std::string_view type,
                  std::initializer_list<std::pair<std::string_view, nlohmann::ordered_json>> members) {
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  obj["type"] = type;
  for (const auto& [k, v] : members) obj[std::string(k)] = v;
  Publish(obj);
}

void Broker::CloseAll() {
  std::unique_lock lock(mu_);
  for (const auto& q : subscribers_) q->Close();
  subscribers_.clear();
}

size_t Broker::SubscriberCount() const {
  std::shared_lock lock(mu_);
  return subscribers_.size();
}

}  // namespace zv::events
