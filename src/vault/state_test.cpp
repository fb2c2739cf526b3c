#include "vault/state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "vault/crypto.h"
#include "vault/keys.h"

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


// What the tests make of an opened record: its text, and a count of the live objects so that
// dropping them can be seen.
std::atomic<int> g_live_opened{0};
struct Text final : State::Opened {
  explicit Text(std::string_view p) : plain(p) { ++g_live_opened; }
  ~Text() override { --g_live_opened; }
  std::string plain;
};

class OpenMetaTest : public ::testing::Test {
 protected:
  void SetUp() override { g_live_opened = 0; }
  // Opens through the state, counting how often a plaintext had to be parsed.
  Result<std::string> Open(const State& st, std::string_view id, std::string_view box) {
    auto opened = st.OpenMeta(id, box, [&](std::string_view plain) -> State::OpenedPtr {
      ++parsed_;
      if (plain == "refused") return nullptr;
      return std::make_shared<const Text>(plain);
    });
    if (!opened) return Fail(opened.error());
    return dynamic_cast<const Text&>(**opened).plain;
  }
  int parsed_ = 0;
};

TEST_F(OpenMetaTest, TheKeptKeyOpensWhatAFreshDerivationOpens) {
  State st;
  SecretBytes dek = NewDataKey();
  // The kept meta key is the one sealing uses, byte for byte.
  EXPECT_EQ(AsText(MetaKey(dek).bytes()), AsText(Derive(dek.bytes(), {}, "zv meta v1").bytes()));
  st.Put("a", dek.Copy());
  const std::vector<std::string> boxes = {SealMeta(dek, R"({"title":"One"})"),
                                          SealMeta(dek, ""),
                                          SealMeta(dek, std::string(70000, 'x'))};
  for (const auto& box : boxes) {
    auto fresh = OpenMeta(dek, box);
    auto kept = Open(st, "a", box);
    ASSERT_TRUE(fresh && kept);
    EXPECT_EQ(*kept, *fresh);
  }
  // A box that a fresh derivation refuses is refused too, with the same answer.
  std::string damaged = boxes[0];
  damaged[20] ^= 1;
  EXPECT_TRUE(OpenMeta(dek, damaged).error().Is(ErrorKind::kWrongKey));
  EXPECT_TRUE(Open(st, "a", damaged).error().Is(ErrorKind::kWrongKey));
  EXPECT_TRUE(Open(st, "a", SealMeta(NewDataKey(), "{}")).error().Is(ErrorKind::kWrongKey));
  EXPECT_TRUE(Open(st, "a", "short").error().Is(ErrorKind::kWrongKey));
  // A plaintext that is not a record is refused, and nothing is kept for it.
  parsed_ = 0;
  std::string refused = SealMeta(dek, "refused");
  EXPECT_TRUE(Open(st, "a", refused).error().Is(ErrorKind::kInvalid));
  EXPECT_TRUE(Open(st, "a", refused).error().Is(ErrorKind::kInvalid));
  EXPECT_EQ(parsed_, 2);
}

TEST_F(OpenMetaTest, TheSameRecordIsParsedOnceWhileItsKeyStays) {
  State st;
  SecretBytes dek = NewDataKey();
  st.Put("a", dek.Copy());
  std::string one = SealMeta(dek, "one"), two = SealMeta(dek, "two");
  EXPECT_EQ(Open(st, "a", one).value(), "one");
  EXPECT_EQ(Open(st, "a", one).value(), "one");
  EXPECT_EQ(parsed_, 1);
  // A changed record (the video was renamed) is opened again, and replaces the kept one.
  EXPECT_EQ(Open(st, "a", two).value(), "two");
  EXPECT_EQ(parsed_, 2);
  EXPECT_EQ(g_live_opened, 1);
  // The same bytes under a replaced key are opened again with the new key.
  st.Put("a", NewDataKey());
  EXPECT_EQ(g_live_opened, 0);
  EXPECT_TRUE(Open(st, "a", two).error().Is(ErrorKind::kWrongKey));
}

TEST_F(OpenMetaTest, LockAndForgetDropWhatWasOpened) {
  State st;
  SecretBytes a = NewDataKey(), b = NewDataKey();
  st.Put("a", a.Copy());
  st.Put("b", b.Copy());
  std::string box_a = SealMeta(a, "title a"), box_b = SealMeta(b, "title b");
  ASSERT_TRUE(Open(st, "a", box_a));
  ASSERT_TRUE(Open(st, "b", box_b));
  EXPECT_EQ(g_live_opened, 2);

  st.Forget("a");
  EXPECT_EQ(g_live_opened, 1);
  EXPECT_TRUE(Open(st, "a", box_a).error().Is(ErrorKind::kLocked));
  EXPECT_EQ(Open(st, "b", box_b).value(), "title b");

  EXPECT_EQ(st.Lock(), 1u);
  EXPECT_EQ(g_live_opened, 0);
  for (const auto& [id, box] : {std::pair{"a", box_a}, std::pair{"b", box_b}}) {
    auto r = Open(st, id, box);
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(r.error().Is(ErrorKind::kLocked)) << r.error().message();
  }
  EXPECT_EQ(g_live_opened, 0);
}

// A reader still holding an opened record when the vault locks keeps a usable object; it is
// dropped when the reader lets go, and the state no longer hands it out.
TEST_F(OpenMetaTest, AHeldRecordOutlivesLockOnlyInItsHolder) {
  State st;
  SecretBytes dek = NewDataKey();
  st.Put("a", dek.Copy());
  std::string box = SealMeta(dek, "held");
  auto held = st.OpenMeta("a", box, [](std::string_view p) -> State::OpenedPtr {
    return std::make_shared<const Text>(p);
  });
  ASSERT_TRUE(held);
  st.Lock();
  EXPECT_EQ(g_live_opened, 1);
  EXPECT_EQ(dynamic_cast<const Text&>(**held).plain, "held");
  held->reset();
  EXPECT_EQ(g_live_opened, 0);
  EXPECT_TRUE(Open(st, "a", box).error().Is(ErrorKind::kLocked));
}

TEST_F(OpenMetaTest, ReadersOpenWhileKeysComeAndGo) {
  State st;
  SecretBytes dek = NewDataKey();
  std::string box = SealMeta(dek, "shared");
  std::atomic<bool> bad = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (t == 0) {
          if (i % 3 == 0) st.Put("a", dek.Copy());
          if (i % 7 == 0) st.Lock();
          continue;
        }
        auto r = st.OpenMeta("a", box, [](std::string_view p) -> State::OpenedPtr {
          return std::make_shared<const Text>(p);
        });
        // Either locked or the right text: never another answer.
        if (r ? dynamic_cast<const Text&>(**r).plain != "shared"
              : !r.error().Is(ErrorKind::kLocked)) {
          bad = true;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad);
  st.Lock();
  EXPECT_EQ(g_live_opened, 0);
}

}  // namespace
}  // namespace zv::vault
