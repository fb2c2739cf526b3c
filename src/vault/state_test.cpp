#include "vault/state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace zv::vault {
namespace {

SecretBytes KeyOf(uint8_t fill) {
  std::vector<uint8_t> raw(kDataKeySize, fill);
  return SecretBytes(raw);
}

bool AllAre(std::span<const uint8_t> bytes, uint8_t v) {
  return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == v; });
}

TEST(SecretBytesTest, WipeZeroesInPlace) {
  SecretBytes s = KeyOf(0xab);
  const uint8_t* p = s.bytes().data();
  s.Wipe();
  EXPECT_EQ(s.bytes().data(), p);
  EXPECT_TRUE(AllAre(s.bytes(), 0));
}

TEST(SecretBytesTest, CopyIsIndependentAndMoveEmptiesTheSource) {
  SecretBytes a = KeyOf(7);
  SecretBytes b = a.Copy();
  a.Wipe();
  EXPECT_TRUE(AllAre(b.bytes(), 7));
  SecretBytes c = std::move(b);
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(AllAre(c.bytes(), 7));
}

TEST(StateTest, LockCountsAndEmpties) {
  State st;
  EXPECT_EQ(st.Lock(), 0u);
  st.Put("a", KeyOf(1));
  st.Put("b", KeyOf(2));
  st.Put("c", KeyOf(3));
  EXPECT_EQ(st.Lock(), 3u);
  EXPECT_EQ(st.Count(), 0u);
  EXPECT_FALSE(st.Key("a"));
}

TEST(StateTest, ForgetRemovesOnlyThatKey) {
  State st;
  st.Put("a", KeyOf(1));
  st.Put("b", KeyOf(2));
  st.Forget("a");
  st.Forget("missing");
  EXPECT_FALSE(st.Key("a"));
  ASSERT_TRUE(st.Key("b"));
  EXPECT_TRUE(AllAre(st.Key("b")->bytes(), 2));
  EXPECT_EQ(st.IDs(), std::vector<std::string>{"b"});
}

TEST(StateTest, EveryChangeOfKeysIsCounted) {
  State st;
  uint64_t seen = st.Changes();
  auto changed = [&] {
    bool moved = st.Changes() != seen;
    seen = st.Changes();
    return moved;
  };
  st.Put("a", KeyOf(1));
  EXPECT_TRUE(changed());
  (void)st.Key("a");
  EXPECT_FALSE(changed());
  st.Forget("missing");
  EXPECT_FALSE(changed());
  st.Forget("a");
  EXPECT_TRUE(changed());
  st.Lock();
  EXPECT_TRUE(changed());
}

TEST(StateTest, PutReplacesWithoutChangingTheCount) {
  State st;
  st.Put("a", KeyOf(1));
  st.Put("a", KeyOf(9));
  EXPECT_EQ(st.Count(), 1u);
  EXPECT_TRUE(AllAre(st.Key("a")->bytes(), 9));
}

// A job that fetched a key before the vault was locked keeps usable bytes of its own, while
// the state itself no longer hands the key out.
TEST(StateTest, HeldCopiesSurviveLockAndForget) {
  State st;
  st.Put("a", KeyOf(0x5a));
  st.Put("b", KeyOf(0x6b));
  auto held_a = st.Key("a");
  auto held_b = st.Key("b");
  ASSERT_TRUE(held_a && held_b);
  st.Forget("a");
  EXPECT_EQ(st.Lock(), 1u);
  EXPECT_TRUE(AllAre(held_a->bytes(), 0x5a));
  EXPECT_TRUE(AllAre(held_b->bytes(), 0x6b));
  EXPECT_FALSE(st.Key("a"));
  EXPECT_FALSE(st.Key("b"));
}

TEST(StateTest, ReadersAndWritersRunAtOnce) {
  State st;
  std::atomic<bool> bad = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string id = "v" + std::to_string((i + t) % 16);
        switch (i % 4) {
          case 0: st.Put(id, KeyOf(static_cast<uint8_t>(i % 200 + 1))); break;
          case 1:
            // A key is either absent or whole: never a wiped, zeroed copy.
            if (auto k = st.Key(id); k && (k->size() != kDataKeySize || AllAre(k->bytes(), 0))) {
              bad = true;
            }
            break;
          case 2: st.Forget(id); break;
          default: (void)st.IDs(); if (i % 400 == 3) st.Lock();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace zv::vault
