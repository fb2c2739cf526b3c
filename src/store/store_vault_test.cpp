/*
 * Checks that encrypting a video takes its text out of the row and the search index, and that the
 * text comes back only through the right key. The fixture builds one video with text, a tag and a
 * chapter, and seals it with real vault keys. Tests then read through the store, where the vault
 * decides what opens, and through raw SQL, which shows what is really stored. The scrub tests go
 * one step lower and search the bytes of the database and log files, with readers that hold an old
 * snapshot open.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "store/catalogue_fixture.h"
#include "store/store.h"
#include "vault/keys.h"

namespace zv::store {
namespace {

using L = std::vector<std::string>;

TEST(SealedMetaTest, JsonKeepsItsOrderAndLeavesOutEmptyMembers) {
  SealedMeta m{"T", "D", "o.mov", std::nullopt, {}};
  // A missing lqip and empty maps leave no member behind, not a null or an empty object.
  EXPECT_EQ(ToJson(m), R"({"title":"T","description":"D","original_name":"o.mov"})");
  m.lqip = "data:x";
  // Given out of order on purpose. The map sorts by number, so 3 comes before 12, where sorting
  // the keys as text would turn them round.
  m.chapters = {{12, "Intro"}, {3, "Cold open"}};
  std::string json = ToJson(m);
  EXPECT_EQ(json,
            R"({"title":"T","description":"D","original_name":"o.mov","lqip":"data:x",)"
            R"("chapters":{"3":"Cold open","12":"Intro"}})");
  auto back = ParseSealedMeta(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title, "T");
  EXPECT_EQ(back->lqip, "data:x");
  EXPECT_EQ(back->chapters, m.chapters);
  // In turn: no JSON at all, an array at the top, a title that is a number, a chapter key that is
  // not a number, a chapter title that is a number, and a numeric lqip.
  for (const char* bad : {"", "[]", R"({"title":5})", R"({"chapters":{"x":"a"}})",
                          R"({"chapters":{"1":2}})", R"({"lqip":1})"}) {
    EXPECT_FALSE(ParseSealedMeta(bad)) << bad;
  }
}

// Gives each test an encryptable video, secret1, and a plain one, other01, whose row and chapter
// show whether a write reached too far.
class SealedRecordsTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the code below would use a store that may not be there.
    if (HasFatalFailure()) return;
    master_ = vault::NewMasterKey();
    AddVideo("secret1", "Alpine crossing");
    Exec("UPDATE videos SET description = 'glacier walk', original_name = 'alps.mov', "
         "lqip = 'data:plain' WHERE id = 'secret1'");
    // Also brings the search index up to date: SetTags ends with RefreshFts, which picks up the
    // description set by plain SQL above.
    ASSERT_TRUE(store_->SetTags(st_, "secret1", {"holiday"}));
    chapter_ = store_->CreateChapter(st_, "secret1", "Summit", 10).value().id;
    AddVideo("other01", "Other video");
    other_chapter_ = store_->CreateChapter(st_, "other01", "Other chapter", 5).value().id;
  }

  // Encrypts the row of secret1 the way the encryption job does.
  void Encrypt(const std::optional<std::string>& sealed_lqip) {
    // The record and the row get different lqip values, so a test can tell which of the two a read
    // returned.
    SealedMeta m{"Alpine crossing", "glacier walk", "alps.mov", sealed_lqip,
                 {{chapter_, "Summit"}}};
    std::string wrapped = vault::WrapDataKey(master_.public_key, dek_).value();
    ASSERT_TRUE(store_->MarkEncrypted(st_, "secret1", wrapped, vault::SealMeta(dek_, ToJson(m)),
                                      "data:obscured"));
  }
  // A failed query is reported here and gives an empty list, so a test that expects no hits cannot
  // pass because of an error.
  std::vector<std::string> Search(const std::string& words) {
    Query q;
    q.q = words;
    auto page = store_->ListVideos(st_, 0, 50, q);
    EXPECT_TRUE(page) << page.error().message();
    std::vector<std::string> ids;
    if (page) {
      for (const auto& v : page->items) ids.push_back(v.id);
    }
    return ids;
  }

  vault::MasterKey master_;
  // Tests hand the vault a copy, so this key stays usable for sealing further records and for
  // comparing.
  vault::SecretBytes dek_ = vault::NewDataKey();
  int64_t chapter_ = 0, other_chapter_ = 0;
};

TEST_F(SealedRecordsTest, EncryptedRowsOpenOnlyWhileTheKeyIsUnlocked) {
  Encrypt("data:sealed");
  // Raw SQL bypasses the vault and shows the stored columns, which must be blank whether or not
  // the key is unlocked.
  EXPECT_EQ(Text("SELECT title || description || original_name FROM videos WHERE id = ?",
                 "secret1"),
            "");
  EXPECT_EQ(Text("SELECT lqip FROM videos WHERE id = ?", "secret1"), "data:obscured");
  EXPECT_EQ(Text("SELECT title FROM chapters WHERE id = ?", chapter_), "");

  Video locked = store_->GetVideo(st_, "secret1").value();
  EXPECT_TRUE(locked.locked());
  EXPECT_EQ(locked.title, "");
  EXPECT_TRUE(store_->GetLite(st_, "secret1").value().locked);

  // Handing over the key is all it takes: the row is not written, the next read opens the record.
  vault_.Put("secret1", dek_.Copy());
  Video open = store_->GetVideo(st_, "secret1").value();
  EXPECT_FALSE(open.locked());
  EXPECT_EQ(open.title, "Alpine crossing");
  EXPECT_EQ(open.description, "glacier walk");
  EXPECT_EQ(open.original_name, "alps.mov");
  // The lqip from the record takes the place of the obscured one in the row.
  EXPECT_EQ(open.lqip, "data:sealed");
  auto full = store_->Full(st_, "secret1").value();
  EXPECT_EQ(full.lite.title, "Alpine crossing");
  EXPECT_EQ(full.chapters[0]["title"], "Summit");

  vault_.Forget("secret1");
  Video again = store_->GetVideo(st_, "secret1").value();
  EXPECT_TRUE(again.locked());
  EXPECT_EQ(again.title, "");
  EXPECT_EQ(again.description, "");
}

// Two ways to fail: a key that does not fit the record, and a fitting key whose content does not
// parse. Both reads still succeed and return a locked video, not an error.
TEST_F(SealedRecordsTest, AWrongKeyOrDamagedRecordLeavesTheVideoLocked) {
  Encrypt(std::nullopt);
  vault_.Put("secret1", vault::NewDataKey());
  EXPECT_TRUE(store_->GetVideo(st_, "secret1").value().locked());
  vault_.Put("secret1", dek_.Copy());
  ASSERT_TRUE(store_->Reseal(st_, "secret1", vault::SealMeta(dek_, "not json")));
  EXPECT_TRUE(store_->GetVideo(st_, "secret1").value().locked());
}

TEST_F(SealedRecordsTest, ARecordWithoutPlaceholderUnsealsWithoutOne) {
  Encrypt(std::nullopt);
  vault_.Put("secret1", dek_.Copy());
  Video v = store_->GetVideo(st_, "secret1").value();
  EXPECT_FALSE(v.locked());
  // The row still holds "data:obscured", which must not pass for the real placeholder once the
  // record is open.
  EXPECT_FALSE(v.lqip);
}

TEST_F(SealedRecordsTest, BlankedTextLeavesTheSearchIndexButTagsStay) {
  EXPECT_EQ(Search("alpine"), L{"secret1"});
  Encrypt(std::nullopt);
  EXPECT_TRUE(Search("alpine").empty());
  EXPECT_TRUE(Search("glacier").empty());
  // Encrypting clears only the text columns of the search row, so the tag goes on matching.
  EXPECT_EQ(Search("holiday"), L{"secret1"});
  // Unlocked, the sealed title is searched in memory.
  vault_.Put("secret1", dek_.Copy());
  EXPECT_EQ(Search("alpine"), L{"secret1"});
}

TEST_F(SealedRecordsTest, MarkDecryptedPutsTheTextBack) {
  Encrypt(std::nullopt);
  PlainMeta plain{"Alpine crossing", "glacier walk", "alps.mov", "data:plain",
                  {{chapter_, "Summit"}, {other_chapter_, "Hijacked"}}};
  ASSERT_TRUE(store_->MarkDecrypted(st_, "secret1", plain));
  Video v = store_->GetVideo(st_, "secret1").value();
  EXPECT_FALSE(v.encrypted);
  EXPECT_FALSE(v.enc_key);
  EXPECT_FALSE(v.sealed);
  EXPECT_EQ(v.title, "Alpine crossing");
  EXPECT_EQ(v.lqip, "data:plain");
  EXPECT_EQ(Text("SELECT title FROM chapters WHERE id = ?", chapter_), "Summit");
  // A chapter of another video is not touched.
  EXPECT_EQ(Text("SELECT title FROM chapters WHERE id = ?", other_chapter_), "Other chapter");
  // The description can be found again only if the search row was rebuilt after the text returned
  // to the columns.
  EXPECT_EQ(Search("glacier"), L{"secret1"});
  EXPECT_EQ(Search("holiday"), L{"secret1"});
}

// An edit decided on an earlier read of a plain row may reach the store after an encryption
// marked it: the text then goes into the sealed record, never into the row or the search index,
// and without the key nothing is written at all.
TEST_F(SealedRecordsTest, TextWritesFollowTheRowAsTheWriteFindsIt) {
  Encrypt(std::nullopt);
  // Mixes sealed text with a plain column. While locked even `favorite` must stay as it was, since
  // an edit is applied whole or not at all.
  const std::vector<Change> edit = {
      {"title", "Quokka summit"}, {"description", "wombat trail"}, {"favorite", true}};
  auto locked = store_->UpdateVideo(st_, "secret1", edit);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().Is(ErrorKind::kLocked)) << locked.error().message();
  EXPECT_EQ(Int("SELECT favorite FROM videos WHERE id = 'secret1'"), 0);

  vault_.Put("secret1", dek_.Copy());
  ASSERT_TRUE(store_->UpdateVideo(st_, "secret1", edit));
  EXPECT_EQ(Text("SELECT title || description || original_name FROM videos WHERE id = ?",
                 "secret1"),
            "");
  // Asks the index directly, because Search also looks through opened records in memory and would
  // find the new title there.
  EXPECT_EQ(Int("SELECT count(*) FROM videos_fts WHERE videos_fts MATCH 'quokka OR wombat'"), 0);
  Video v = store_->GetVideo(st_, "secret1").value();
  EXPECT_EQ(v.title, "Quokka summit");
  EXPECT_EQ(v.description, "wombat trail");
  // Members the edit did not name survive, because the store starts from the opened record and
  // changes only what was given.
  EXPECT_EQ(v.original_name, "alps.mov");
  EXPECT_TRUE(v.favorite);
  ASSERT_TRUE(v.meta);
  EXPECT_EQ(v.meta->chapters, (std::map<int64_t, std::string>{{chapter_, "Summit"}}));
}

// The key and record are dummies: the call fails on the missing row and nothing tries to open
// them.
TEST_F(SealedRecordsTest, UnknownVideosAreNotFound) {
  EXPECT_TRUE(store_->MarkEncrypted(st_, "nosuch1", "k", "s", std::nullopt)
                  .error()
                  .Is(ErrorKind::kNotFound));
  EXPECT_TRUE(store_->MarkDecrypted(st_, "nosuch1", {}).error().Is(ErrorKind::kNotFound));
}

TEST_F(SealedRecordsTest, ResealChangesOnlyEncryptedRows) {
  // No encrypted row matches, yet the call succeeds; the next check shows that the row was left
  // alone.
  ASSERT_TRUE(store_->Reseal(st_, "other01", "sealed"));
  EXPECT_EQ(Int("SELECT sealed IS NULL FROM videos WHERE id = 'other01'"), 1);
  Encrypt(std::nullopt);
  SealedMeta renamed{"Renamed", "", "alps.mov", std::nullopt, {}};
  ASSERT_TRUE(store_->Reseal(st_, "secret1", vault::SealMeta(dek_, ToJson(renamed))));
  vault_.Put("secret1", dek_.Copy());
  EXPECT_EQ(store_->GetVideo(st_, "secret1").value().title, "Renamed");
}

// Opened records are kept while the vault is unlocked: a changed record must still show, and
// locking must leave nothing readable.
TEST_F(SealedRecordsTest, AKeptRecordFollowsResealAndGoesWithLock) {
  Encrypt(std::nullopt);
  vault_.Put("secret1", dek_.Copy());
  // Reads twice, so that the second pass can be served from the record kept by the first.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(store_->GetVideo(st_, "secret1").value().title, "Alpine crossing");
  }
  SealedMeta renamed{"Renamed", "", "alps.mov", std::nullopt, {}};
  // Changes the record after it has been opened and kept; a stale copy would go on showing "Alpine
  // crossing".
  ASSERT_TRUE(store_->Reseal(st_, "secret1", vault::SealMeta(dek_, ToJson(renamed))));
  EXPECT_EQ(store_->GetVideo(st_, "secret1").value().title, "Renamed");
  EXPECT_EQ(Search("renamed"), L{"secret1"});

  // One key was put in, so one is reported as dropped.
  EXPECT_EQ(vault_.Lock(), 1u);
  Video v = store_->GetVideo(st_, "secret1").value();
  EXPECT_TRUE(v.locked());
  EXPECT_FALSE(v.meta);
  EXPECT_EQ(v.title, "");
  EXPECT_TRUE(Search("renamed").empty());
}

TEST_F(SealedRecordsTest, WrappedKeysAndEncryptedClips) {
  Encrypt(std::nullopt);
  AddVideo("clip001", "clip");
  // Marked by SQL with bytes that are no real wrapped key: EncryptedKeys has to return the column
  // as it is, without trying to open it.
  Exec("UPDATE videos SET kind = 'clip', parent_id = 'secret1', encrypted = 1, enc_key = ? "
       "WHERE id = 'clip001'",
       db::Blob{"wrapped-clip"});
  AddVideo("clip002", "plain clip");
  Exec("UPDATE videos SET kind = 'clip', parent_id = 'secret1' WHERE id = 'clip002'");

  auto all = store_->EncryptedKeys(st_, {}).value();
  // secret1 and clip001; other01 and clip002 are plain.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at("clip001"), "wrapped-clip");
  auto wrapped = all.at("secret1");
  EXPECT_EQ(wrapped.size(), vault::kWrappedKeySize);
  auto dek = vault::UnwrapDataKey(master_.private_key, wrapped);
  ASSERT_TRUE(dek);
  // Unwrapping with the private key must give the very key that was wrapped, which shows the bytes
  // went through the database unchanged.
  EXPECT_EQ(std::string(vault::AsText(dek->bytes())), std::string(vault::AsText(dek_.bytes())));
  // Of the three ids one is encrypted, one plain and one unknown; the last two are left out
  // without an error.
  auto some = store_->EncryptedKeys(st_, {"secret1", "other01", "missing"}).value();
  EXPECT_EQ(some.size(), 1u);
  EXPECT_TRUE(some.contains("secret1"));

  EXPECT_EQ(store_->EncryptedClipsOf(st_, {"secret1"}).value(), L{"clip001"});
  EXPECT_TRUE(store_->EncryptedClipsOf(st_, {}).value().empty());
  EXPECT_TRUE(store_->EncryptedClipsOf(st_, {"other01"}).value().empty());
}

TEST_F(SealedRecordsTest, VaultSettings) {
  auto empty = store_->VaultSetup(st_).value();
  // Joined text is empty only if all three parts are.
  EXPECT_EQ(empty.pub + empty.recovery + empty.password, "");
  ASSERT_TRUE(store_->SetVaultKV(st_, {"pub", "rec", "s1$a$b"}));
  auto kv = store_->VaultSetup(st_).value();
  EXPECT_EQ(kv.pub, "pub");
  EXPECT_EQ(kv.recovery, "rec");
  EXPECT_EQ(kv.password, "s1$a$b");
  // An empty password has to overwrite the old one, not leave it standing.
  ASSERT_TRUE(store_->SetVaultKV(st_, {"pub2", "rec2", ""}));
  EXPECT_EQ(store_->VaultSetup(st_).value().password, "");
  EXPECT_EQ(store_->GetKV(st_, "vault_pub").value(), "pub2");
}

// Adds a word that occurs nowhere else to the row and the search index, so that finding its bytes
// in the files can only mean the old text is still there.
class ScrubTest : public SealedRecordsTest {
 protected:
  // Starts the read transaction of `c` (a deferred BEGIN reads nothing until asked).
  static int64_t Count(db::Conn& c) {
    auto s = c.Prepare("SELECT COUNT(*) FROM videos").value();
    return s.Step().value() ? s.Int(0) : -1;
  }
  void SetUp() override {
    SealedRecordsTest::SetUp();
    if (HasFatalFailure()) return;
    Exec("UPDATE videos SET title = 'Zanzibarquokka' WHERE id = 'secret1'");
    Exec("INSERT OR REPLACE INTO videos_fts(rowid, title, description, tags) SELECT n, title, "
         "'', '' FROM videos WHERE id = 'secret1'");
  }
  // Whether the database file or its log holds `text`.
  bool OnDisk(std::string_view text) {
    // Both files count: a recent write may be in the log alone, and after a checkpoint in the
    // database file alone.
    for (const char* name : {"zv.db", "zv.db-wal"}) {
      std::ifstream in(dir_ / name, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      if (ss.str().find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(ScrubTest, LeavesNoPlainTitleInTheDatabaseFiles) {
  // Shows that the search can find the title at all; without this the last check could pass for
  // the wrong reason.
  ASSERT_TRUE(OnDisk("Zanzibarquokka"));
  Encrypt(std::nullopt);
  auto r = store_->Scrub(st_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(OnDisk("Zanzibarquokka"));
}

// A reader whose snapshot still shows the old title keeps the log's old frames; the scrub
// must wait it out instead of taking the blocked checkpoint for done.
TEST_F(ScrubTest, WaitsOutAReaderThatHoldsAnOldSnapshot) {
  // These fix the order of the two threads: `holding` says the reader has its snapshot, `release`
  // lets it finish, and `ended` says it has committed.
  std::promise<void> holding, release, ended;
  std::thread reader([&] {
    auto lease = pool_->Acquire();
    EXPECT_TRUE(lease && (*lease)->Exec("BEGIN"));
    // Expects both fixture videos, and by reading them pins the snapshot that still shows the old
    // title.
    EXPECT_EQ(Count(**lease), 2);
    holding.set_value();
    release.get_future().wait();
    EXPECT_TRUE((*lease)->Exec("COMMIT"));
    ended.set_value();
  });
  holding.get_future().wait();
  Encrypt(std::nullopt);
  std::vector<int> waits;
  bool released = false;
  auto r = store_->Scrub(st_, [&](const std::stop_token&, int attempt) {
    waits.push_back(attempt);
    // Runs when the first checkpoint was blocked. It returns only after the reader has committed,
    // so the second attempt must succeed and `waits` holds exactly one entry.
    if (!released) {
      released = true;
      release.set_value();
      ended.get_future().wait();
    }
    return true;
  });
  // If the scrub ended without ever waiting, the reader would still be blocked and the join below
  // would hang.
  if (!released) release.set_value();
  reader.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(waits, std::vector<int>{1});
  EXPECT_FALSE(OnDisk("Zanzibarquokka"));
}

// A reader that never lets go ends the scrub when the wait gives up, or when it is cancelled.
TEST_F(ScrubTest, GivesUpOnAReaderThatNeverEnds) {
  auto lease = pool_->Acquire().value();
  ASSERT_TRUE(lease->Exec("BEGIN"));
  ASSERT_EQ(Count(*lease), 2);
  Encrypt(std::nullopt);
  int waits = 0;
  auto r = store_->Scrub(st_, [&](const std::stop_token&, int attempt) {
    ++waits;
    // Says yes to attempts 1 and 2 and no to 3, which makes three calls and then a deadline error.
    return attempt < 3;
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::kDeadline)) << r.error().message();
  EXPECT_EQ(waits, 3);

  std::stop_source stop;
  auto cancelled = store_->Scrub(stop.get_token(), [&](const std::stop_token&, int) {
    // Asks to stop but still answers "go on", so only the check of the stop token can end the
    // scrub, and as cancelled.
    stop.request_stop();
    return true;
  });
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ErrorKind::kCancelled)) << cancelled.error().message();
  ASSERT_TRUE(lease->Exec("COMMIT"));
}

}  // namespace
}  // namespace zv::store
