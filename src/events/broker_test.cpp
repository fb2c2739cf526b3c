/*
 * Drives the broker through its public calls: subscribe, emit or publish, then read the queues and
 * compare the exact JSON text. Reads mostly use the non-blocking TryPop, so a missing event shows
 * up as a failed comparison instead of a hang. One test adds threads to cover a blocking Pop, and
 * the cancel and close tests check what a reader still gets once its queue is closed.
 */
#include "events/broker.h"

#include <gtest/gtest.h>

#include <thread>

namespace zv::events {
namespace {

std::string Next(Queue& q) {
  auto m = q.TryPop();
  return m ? *m : std::string("<none>");
}

TEST(BrokerTest, PublishWithoutSubscribersDoesNothing) {
  Broker b;
  b.Emit("sharing");
  b.Publish({{"type", "x"}});
  EXPECT_EQ(b.SubscriberCount(), 0u);
}

TEST(BrokerTest, EncodesMembersInLexicalOrder) {
  Broker b;
  auto s = b.Subscribe();
  b.Emit("sharing");
  b.Emit("video_removed", {{"id", "abcdef"}});
  nlohmann::ordered_json job = {{"zeta", 1}, {"alpha", 2}};  // nested order is the record's own
  b.Emit("job", {{"job", job}});
  b.Publish({{"type", "library"}, {"library", {{"vault", "locked"}}}});
  EXPECT_EQ(Next(s.queue()), R"({"type":"sharing"})");
  EXPECT_EQ(Next(s.queue()), R"({"id":"abcdef","type":"video_removed"})");
  EXPECT_EQ(Next(s.queue()), R"({"job":{"zeta":1,"alpha":2},"type":"job"})");
  EXPECT_EQ(Next(s.queue()), R"({"library":{"vault":"locked"},"type":"library"})");
  EXPECT_EQ(Next(s.queue()), "<none>");
}

TEST(BrokerTest, SlowSubscriberKeepsFirst256WhileFastOneGetsAll) {
  Broker b;
  auto slow = b.Subscribe();
  auto fast = b.Subscribe();
  int fast_got = 0;
  for (int i = 0; i < 300; ++i) {
    // Each turn drains `fast`, so it holds one event at most, while `slow` is left to fill: n = 0
    // to 255 are queued and the 44 events from 256 to 299 are missed.
    b.Emit("job", {{"n", i}});
    while (fast.queue().TryPop()) ++fast_got;
  }
  EXPECT_EQ(fast_got, 300);
  int slow_got = 0;
  std::string last;
  while (auto m = slow.queue().TryPop()) {
    ++slow_got;
    last = *m;
  }
  EXPECT_EQ(slow_got, 256);
  EXPECT_EQ(last, R"({"n":255,"type":"job"})");
}

TEST(BrokerTest, EachEventIsEncodedOnceAndShared) {
  Broker b;
  auto a = b.Subscribe();
  auto c = b.Subscribe();
  b.Emit("sharing");
  // Both messages are alive during the comparison, so equal addresses mean one shared string, not
  // a reused allocation.
  EXPECT_EQ(a.queue().TryPop().get(), c.queue().TryPop().get());
}

TEST(BrokerTest, CancelTwiceIsHarmlessAndClosesTheQueue) {
  Broker b;
  auto s = b.Subscribe();
  auto q = s.shared_queue();
  int notified = 0;
  q->SetNotify([&] { ++notified; });
  s.Cancel();
  s.Cancel();
  EXPECT_TRUE(q->closed());
  EXPECT_EQ(notified, 1);  // closing wakes the reader once
  b.Emit("sharing");
  EXPECT_EQ(q->TryPop(), nullptr);
  EXPECT_EQ(b.SubscriberCount(), 0u);
}

TEST(BrokerTest, DestroyingTheSubscriptionUnsubscribes) {
  Broker b;
  { auto s = b.Subscribe(); EXPECT_EQ(b.SubscriberCount(), 1u); }
  EXPECT_EQ(b.SubscriberCount(), 0u);
}

TEST(BrokerTest, InvalidUtf8IsReplacedNotDropped) {
  Broker b;
  auto s = b.Subscribe();
  // 0xff and 0xfe can't start a UTF-8 sequence, so each becomes its own U+FFFD (EF BF BD); the
  // lone lead byte 0xc3 below gives one.
  b.Emit("video", {{"video", {{"title", std::string("a\xff\xfe")}}}});
  b.Publish(std::string("\xc3"));
  EXPECT_EQ(Next(s.queue()), "{\"type\":\"video\",\"video\":{\"title\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\"}}");
  EXPECT_EQ(Next(s.queue()), "\"\xEF\xBF\xBD\"");
}

TEST(BrokerTest, PopWaitsForPublishAndEndsOnClose) {
  Broker b;
  auto s = b.Subscribe();
  std::jthread pub([&] { b.Emit("sharing"); });
  auto m = s.queue().Pop({});
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(*m, R"({"type":"sharing"})");
  pub.join();
  // Pop must return null whether the cancel comes before it starts waiting or wakes it.
  std::jthread closer([&] { s.Cancel(); });
  EXPECT_EQ(s.queue().Pop({}), nullptr);
}

TEST(BrokerTest, CloseAllEndsEverySubscriptionAfterWhatItQueued) {
  Broker b;
  auto first = b.Subscribe();
  auto second = b.Subscribe();
  b.Emit("sharing");
  b.CloseAll();
  EXPECT_EQ(b.SubscriberCount(), 0u);
  b.Emit("library");  // nobody receives it
  for (auto* s : {&first, &second}) {
    EXPECT_TRUE(s->queue().closed());
    EXPECT_EQ(Next(s->queue()), R"({"type":"sharing"})");
    // With the queue drained and closed, Pop returns at once instead of waiting.
    EXPECT_EQ(s->queue().Pop({}), nullptr);
  }
  first.Cancel();  // harmless after the broker let go
  auto later = b.Subscribe();
  b.Emit("sharing");
  EXPECT_EQ(Next(later.queue()), R"({"type":"sharing"})");
}

}  // namespace
}  // namespace zv::events
