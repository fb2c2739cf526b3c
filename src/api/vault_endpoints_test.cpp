/*
 * Drives the vault endpoints through HTTP-style calls to a test server and checks both the JSON
 * answers and what is left in the store. Most tests first set up a vault with a fixed password,
 * then add rows that are encrypted directly with the vault functions instead of by a job. Checks
 * go three ways: through the endpoints, through the store, which shows the texts of unlocked
 * videos, and through raw SQL or the database files, where no plain text or old wrapping may
 * appear. A fake clock shared with the server records the throttle's delays, so tests can count
 * wrong guesses.
 */
#include "api/vault_endpoints.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "api/catalogue_server.h"
#include "api/test_util.h"
#include "store/sealed_meta.h"
#include "titles/titles.h"
#include "vault/encoding.h"
#include "vault/keys.h"
#include "vault/recovery_file.h"
#include "vault/state.h"

namespace zv::api {
namespace {

using Json = nlohmann::ordered_json;

// The tests compare the whole body with this, so an extra member in an error answer fails them
// too.
Json Err(const char* message) { return Json{{"error", message}}; }

// The vault starts out absent in each test; those that need one call SetUpVault before
// AddEncrypted, which needs the stored public key.
class VaultTest : public testing::CatalogueServerTest {
 protected:
  // Gives the server the test's own clock, whose recorded sleeps show which requests counted as
  // wrong guesses.
  void Configure(ServerOptions& opt) override { opt.auth_clock = &clock_; }

  // Sets the vault up with `password` and returns the recovery key shown.
  std::string SetUpVault(const std::string& password = "correct horse") {
    auto a = Call("POST", "/api/vault/setup", Json{{"password", password}}.dump());
    // EXPECT rather than ASSERT, because gtest's fatal checks only work in functions that return
    // void. After a failure the caller gets an empty recovery key.
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body.value("recovery_key", "");
  }

  // A video row encrypted for the library's key, as the encrypt job leaves it.
  void AddEncrypted(const std::string& id, const std::string& parent = {},
                    const std::string& title = {}) {
    // The row is first added in the clear; MarkEncrypted then has to replace its title with the
    // sealed record.
    AddVideo(id, "secret " + id);
    if (!parent.empty()) Exec("UPDATE videos SET kind = 'clip', parent_id = ? WHERE id = ?", parent, id);
    // Throws when no vault is set up, since the stored public key is then empty or unusable for
    // wrapping.
    auto kv = store_->VaultSetup({}).value();
    auto pub = vault::Base64Decode(kv.pub, vault::B64::kStd).value();
    // Each video gets a data key of its own. Wrapping it takes only the public key, so no
    // credential is needed, and as the key isn't put in the store's vault the video starts out
    // locked.
    vault::SecretBytes key = vault::NewDataKey();
    store::SealedMeta meta;
    // The default title names the id, so a test can tell whose record was opened.
    meta.title = title.empty() ? "secret " + id : title;
    auto wrapped = vault::WrapDataKey(pub, key).value();
    ASSERT_TRUE(store_->MarkEncrypted({}, id, wrapped, vault::SealMeta(key, store::ToJson(meta)),
                                      std::nullopt));
  }

  testing::FakeAuthClock clock_;
};

// Also holds the bootstrap to the same summary as the endpoint, so the two can't drift apart.
TEST_F(VaultTest, AFreshLibraryHasNoVault) {
  auto a = Call("GET", "/api/vault");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, Json({{"setup", false}, {"password", false}, {"encrypted", 0}, {"unlocked", 0}}));
  EXPECT_EQ(Call("GET", "/api/bootstrap").body["vault"], a.body);
}

// Without a vault the answer must be about the missing setup, not about the credential.
TEST_F(VaultTest, CredentialEndpointsNeedAVault) {
  const char* paths[] = {"/api/vault/unlock", "/api/vault/password", "/api/vault/recovery",
                         "/api/vault/recovery-file", "/api/vault/recovery-file/open"};
  for (const char* path : paths) {
    // One body serves all paths: "all" and a new password of ten characters get past the checks
    // that run before the vault is looked at. The recovery-file paths find none of their own
    // members in it and must still report the missing setup first.
    auto a = Call("POST", path, R"({"password":"whatever1","all":true,"new_password":"longenough"})");
    EXPECT_EQ(a.status, 400) << path;
    EXPECT_EQ(a.body, Err("encryption isn't set up")) << path;
  }
  // The id needn't exist, because encrypting checks the setup before it looks at the videos.
  auto encrypt = Call("POST", "/api/vault/encrypt", R"({"ids":["abc"]})");
  EXPECT_EQ(encrypt.status, 400);
  EXPECT_EQ(encrypt.body, Err("set up encryption in Settings → Security first"));
}

// Refused setups must store nothing, or the successful one after them would answer 409.
TEST_F(VaultTest, SetUpOnce) {
  struct Case {
    const char* body;
    int status;
    const char* error;
  };
  // A missing password and an empty one are the same case. These calls don't come from the desktop
  // app, so neither is allowed.
  const Case refused[] = {
      {R"({"password":"abc"})", 400, "use at least 8 characters"},
      {R"({})", 400, "choose a password to unlock encrypted videos with"},
      {R"({"password":""})", 400, "choose a password to unlock encrypted videos with"},
      {R"({"password":7})", 400, "invalid JSON: password: expected a string"},
  };
  for (const Case& c : refused) {
    auto a = Call("POST", "/api/vault/setup", c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    // For malformed input only the status is compared.
    if (std::string(c.error).starts_with("invalid JSON")) continue;
    EXPECT_EQ(a.body, Err(c.error)) << c.body;
  }
  const std::string recovery = SetUpVault();
  // Thirteen groups of four characters joined by twelve dashes: 52 + 12 = 64.
  ASSERT_EQ(recovery.size(), 13u * 4 + 12) << recovery;
  EXPECT_EQ(std::count(recovery.begin(), recovery.end(), '-'), 12);
  EXPECT_TRUE(vault::ParseRecoveryKey(recovery));
  auto again = Call("POST", "/api/vault/setup", R"({"password":"another one"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, Err("encryption is already set up"));
  EXPECT_EQ(Call("GET", "/api/vault").body,
            Json({{"setup", true}, {"password", true}, {"encrypted", 0}, {"unlocked", 0}}));
  // Nothing of the password or the recovery key is stored in the clear.
  auto kv = store_->VaultSetup({}).value();
  EXPECT_TRUE(kv.password.starts_with("s1$"));
  EXPECT_EQ(kv.recovery.find(recovery), std::string::npos);
}

// Follows the count of open videos through the test: 3 after the parent with its two clips, 4
// after "all", 1 after locking the parent again, and 0 at the end.
TEST_F(VaultTest, UnlockAVideoWithItsClipsByEveryCredential) {
  const std::string recovery = SetUpVault();
  AddEncrypted("parent00001");
  AddEncrypted("clip0000001", "parent00001");
  AddEncrypted("clip0000002", "parent00001");
  AddEncrypted("other000001");
  EXPECT_EQ(Call("GET", "/api/vault").body["encrypted"], 4);

  // Only the parent is named; its two clips open with it, while the unrelated fourth video stays
  // locked.
  auto by_password = Call("POST", "/api/vault/unlock",
                          R"({"password":"correct horse","ids":["parent00001"]})");
  ASSERT_EQ(by_password.status, 200) << by_password.text;
  EXPECT_EQ(by_password.body, Json({{"unlocked", 3}}));
  EXPECT_EQ(store_->vault().Count(), 3u);
  // The title is readable again through the store, which shows that the sealed record was opened
  // with the clip's own key.
  EXPECT_EQ(store_->GetVideo({}, "clip0000002").value().title, "secret clip0000002");
  // The three are open already, so nothing is counted as newly unlocked.
  EXPECT_EQ(Call("POST", "/api/vault/unlock", R"({"password":"correct horse","ids":["parent00001"]})").body,
            Json({{"unlocked", 0}}));

  // The recovery key as a person might type it: lower case, spaces for dashes.
  std::string typed = recovery;
  for (char& c : typed) c = c == '-' ? ' ' : static_cast<char>(std::tolower(c));
  auto by_recovery = Call("POST", "/api/vault/unlock", Json{{"recovery", typed}, {"all", true}}.dump());
  ASSERT_EQ(by_recovery.status, 200) << by_recovery.text;
  // "all" finds four encrypted videos, but three are open, so just one is counted.
  EXPECT_EQ(by_recovery.body, Json({{"unlocked", 1}}));
  EXPECT_EQ(Call("GET", "/api/vault").body["unlocked"], 4);

  // Opened only now, so the events of the unlocks above aren't in the counts below.
  OpenEvents();
  EXPECT_EQ(Call("POST", "/api/vault/lock", R"({"ids":["parent00001"]})").body, Json({{"ok", true}}));
  EXPECT_EQ(store_->vault().Count(), 1u);
  auto seen = SeenEvents();
  // One event for each of the parent and its two clips, and a single one for the library as a
  // whole.
  EXPECT_EQ(seen.count("video"), 3u);
  EXPECT_EQ(seen.count("library"), 1u);
  // No body at all locks what is left, here the one unrelated video.
  EXPECT_EQ(Call("POST", "/api/vault/lock").body, Json({{"ok", true}}));
  EXPECT_EQ(store_->vault().Count(), 0u);
  // Takes the events of that last lock out of the way, so the final check sees only what the next
  // call sends.
  SeenEvents();
  // Nothing left to lock: no event.
  EXPECT_EQ(Call("POST", "/api/vault/lock", "not json").body, Json({{"ok", true}}));
  EXPECT_TRUE(SeenEvents().empty());
}

// Edits to an encrypted video must go into its sealed record while the plain columns stay empty.
TEST_F(VaultTest, TheTextsOfAnUnlockedVideoAreResealed) {
  SetUpVault();
  AddEncrypted("parent00001");
  // Without the video's key the record can't be sealed again, so the edit is refused.
  auto locked = Call("PATCH", "/api/videos/parent00001", R"({"title":"Renamed"})");
  EXPECT_EQ(locked.status, 423);
  EXPECT_EQ(locked.body, Err("unlock the video to edit it"));
  ASSERT_EQ(Call("POST", "/api/vault/unlock", R"({"password":"correct horse","all":true})").status, 200);
  auto renamed = Call("PATCH", "/api/videos/parent00001", R"({"title":"Renamed","description":"quiet"})");
  ASSERT_EQ(renamed.status, 200) << renamed.text;
  EXPECT_EQ(renamed.body["title"], "Renamed");
  // The raw columns are read because the API would show the opened text even if it had also been
  // written in the clear.
  EXPECT_EQ(Text("SELECT title FROM videos WHERE id = 'parent00001'"), "");
  EXPECT_EQ(Text("SELECT description FROM videos WHERE id = 'parent00001'"), "");
  EXPECT_EQ(store_->GetVideo({}, "parent00001").value().description, "quiet");
}

// Bulk changes of encrypted videos: a cleaned title is sealed again, never written to the row,
// and a locked video keeps its title as it is.
TEST_F(VaultTest, BulkChangesOfEncryptedVideosStaySealed) {
  SetUpVault();
  const std::string dirty = "the.secret.picnic.2019.1080p.x264";
  const std::string clean = titles::Clean(dirty);
  // If cleaning left the title as it was, the checks below couldn't tell a cleaned video from an
  // untouched one.
  ASSERT_NE(clean, dirty);
  AddEncrypted("open0000001", {}, dirty);
  AddEncrypted("shut0000001", {}, dirty);
  AddVideo("plain000001", dirty);
  ASSERT_EQ(Call("POST", "/api/vault/unlock", R"({"password":"correct horse","ids":["open0000001"]})").body,
            Json({{"unlocked", 1}}));
  const std::string ids = R"(["open0000001","shut0000001","plain000001"])";
  auto cleaned = Call("POST", "/api/videos/bulk", R"({"action":"clean_titles","ids":)" + ids + "}");
  ASSERT_EQ(cleaned.status, 200) << cleaned.text;
  // The open video and the plain one; the locked one is skipped without failing the request.
  EXPECT_EQ(cleaned.body["affected"], 2);
  EXPECT_EQ(store_->GetVideo({}, "open0000001").value().title, clean);
  EXPECT_EQ(Text("SELECT title FROM videos WHERE id = 'plain000001'"), clean);
  // These actions change other things about the same videos. They must succeed on locked ones too,
  // and must not bring a title back into the row or the search index, which the next loop checks.
  for (const char* action : {"favorite", "watch_later", "add_tags", "set_category"}) {
    auto a = Call("POST", "/api/videos/bulk",
                  std::string(R"({"value":null,"action":")") + action + R"(","ids":)" + ids + "}");
    EXPECT_EQ(a.status, 200) << action << ": " << a.text;
  }
  for (const char* id : {"open0000001", "shut0000001"}) {
    EXPECT_EQ(Text("SELECT title FROM videos WHERE id = ?", std::string(id)), "") << id;
    // The search index is a separate copy of the title, keyed by the video's n, so it needs a
    // check of its own.
    EXPECT_EQ(Text("SELECT title FROM videos_fts WHERE rowid = (SELECT n FROM videos WHERE id = ?)",
                   std::string(id)),
              "")
        << id;
    const std::string sealed = Text("SELECT sealed FROM videos WHERE id = ?", std::string(id));
    EXPECT_FALSE(sealed.empty()) << id;
    // Both spellings are looked for, since cleaning may change the case of the word.
    EXPECT_EQ(sealed.find("picnic"), std::string::npos) << id;
    EXPECT_EQ(sealed.find("Picnic"), std::string::npos) << id;
  }
  // Opens the video that was locked during the bulk changes, so its title can be compared.
  ASSERT_EQ(Call("POST", "/api/vault/unlock", R"({"password":"correct horse","all":true})").status, 200);
  EXPECT_EQ(store_->GetVideo({}, "shut0000001").value().title, dirty);  // was locked: left alone
  EXPECT_EQ(store_->GetVideo({}, "open0000001").value().title, clean);
}

// Chapters have rows of their own, so their titles could leak there even when the video's texts
// are sealed.
TEST_F(VaultTest, ChapterTitlesOfAnEncryptedVideoAreSealed) {
  SetUpVault();
  AddEncrypted("parent00001");
  auto locked = Call("POST", "/api/videos/parent00001/chapters", R"({"start":1,"title":"Secret"})");
  EXPECT_EQ(locked.status, 423);
  EXPECT_EQ(locked.body, Err("unlock the video to add chapters"));
  ASSERT_EQ(Call("POST", "/api/vault/unlock", R"({"password":"correct horse","all":true})").status, 200);
  auto made = Call("POST", "/api/videos/parent00001/chapters", R"({"start":1,"title":"Secret"})");
  ASSERT_EQ(made.status, 201) << made.text;
  EXPECT_EQ(made.body["title"], "Secret");
  const int64_t cid = made.body["id"];
  // The row keeps an empty title; the real one lives in the video's sealed record under the
  // chapter's id.
  EXPECT_EQ(Text("SELECT title FROM chapters WHERE id = ?", cid), "");
  EXPECT_EQ(store_->GetVideo({}, "parent00001").value().meta->chapters.at(cid), "Secret");

  // Only the start is sent. The title in the answer must come from the sealed record, not from the
  // empty column.
  auto moved = Call("PATCH", "/api/chapters/" + std::to_string(cid), R"({"start":2})");
  ASSERT_EQ(moved.status, 200) << moved.text;
  EXPECT_EQ(moved.body["title"], "Secret");
  auto renamed = Call("PATCH", "/api/chapters/" + std::to_string(cid), R"({"title":"Hidden"})");
  EXPECT_EQ(renamed.body["title"], "Hidden");
  EXPECT_EQ(Text("SELECT title FROM chapters WHERE id = ?", cid), "");
  EXPECT_EQ(Call("DELETE", "/api/chapters/" + std::to_string(cid)).status, 204);
  // Deleting the row isn't enough: the title has to leave the sealed record as well.
  EXPECT_TRUE(store_->GetVideo({}, "parent00001").value().meta->chapters.empty());
}

// Pairs each way of failing to unlock with its status: 400 for a request that lacks something, 403
// for a credential that is refused.
TEST_F(VaultTest, RefusedCredentials) {
  SetUpVault();
  AddEncrypted("parent00001");
  struct Case {
    std::string body;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {R"({"ids":["parent00001"]})", 400, "unlock with Touch ID, the password or the recovery key"},
      {R"({"password":"correct horse"})", 400, "nothing to unlock"},
      {R"({"password":"wrong horse","all":true})", 403, "that didn't unlock it"},
      {R"({"recovery":"not a key","all":true})", 403, "that isn't a valid recovery key"},
      {Json{{"recovery", vault::NewRecoveryKey().display}, {"all", true}}.dump(), 403,
       "that didn't unlock it"},
      {R"({"private_key":"AAAA","all":true})", 403, "forbidden"},
  };
  for (const Case& c : cases) {
    auto a = Call("POST", "/api/vault/unlock", c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.body, Err(c.error)) << c.body;
  }
  // Each wrong guess waited its throttle delay inside the turn for guesses.
  EXPECT_EQ(clock_.Sleeps().size(), 2u);
  EXPECT_EQ(store_->vault().Count(), 0u);
  // The password is right here; the refusal is about where the request comes from.
  auto key = Call("POST", "/api/vault/key", R"({"password":"correct horse"})");
  EXPECT_EQ(key.status, 403);
  EXPECT_EQ(key.body, Err("forbidden"));
}

TEST_F(VaultTest, NoPasswordToUnlockWith) {
  // A vault made by the desktop app may have no password wrapping.
  SetUpVault();
  auto kv = store_->VaultSetup({}).value();
  // Clearing the wrapping in the store stands in for a setup by the desktop app, which these calls
  // can't make.
  kv.password.clear();
  ASSERT_TRUE(store_->SetVaultKV({}, kv));
  auto a = Call("POST", "/api/vault/unlock", R"({"password":"correct horse","all":true})");
  // A 400 rather than a 403: there is no wrapping to try, so the password isn't judged wrong.
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, Err("no password is set for encrypted videos"));
}

// After each change the new credential must open the video and the old one must not.
TEST_F(VaultTest, ChangeThePasswordAndMakeANewRecoveryKey) {
  const std::string recovery = SetUpVault();
  AddEncrypted("parent00001");
  // The current password is right, so the refusal can only be about the length of the new one.
  auto short_one = Call("POST", "/api/vault/password", R"({"password":"correct horse","new_password":"short"})");
  EXPECT_EQ(short_one.status, 400);
  EXPECT_EQ(short_one.body, Err("use at least 8 characters"));
  // The old password proved by the recovery key.
  auto changed = Call("POST", "/api/vault/password",
                      Json{{"recovery", recovery}, {"new_password", "battery staple"}}.dump());
  ASSERT_EQ(changed.status, 200) << changed.text;
  EXPECT_EQ(Call("POST", "/api/vault/unlock", R"({"password":"correct horse","all":true})").status, 403);
  EXPECT_EQ(Call("POST", "/api/vault/unlock", R"({"password":"battery staple","all":true})").body,
            Json({{"unlocked", 1}}));

  auto fresh = Call("POST", "/api/vault/recovery", R"({"password":"battery staple"})");
  ASSERT_EQ(fresh.status, 200) << fresh.text;
  const std::string next = fresh.body.value("recovery_key", "");
  EXPECT_NE(next, recovery);
  // Without locking first, the unlock with the new recovery key would find the video open and
  // answer 0 instead of 1.
  ASSERT_TRUE(Call("POST", "/api/vault/lock").status == 200);
  // The old key still parses, but the wrapping it opened has been replaced.
  EXPECT_EQ(Call("POST", "/api/vault/unlock", Json{{"recovery", recovery}, {"all", true}}.dump()).body,
            Err("that didn't unlock it"));
  EXPECT_EQ(Call("POST", "/api/vault/unlock", Json{{"recovery", next}, {"all", true}}.dump()).body,
            Json({{"unlocked", 1}}));
}

// A changed password or recovery key must not leave the old wrappings of the master key in
// the database file or its log, where the old credential would still open them.
TEST_F(VaultTest, OldWrappingsLeaveTheDatabaseFiles) {
  const std::string recovery = SetUpVault();
  std::vector<std::string> old;
  // The order matters: each change leaves the password that a later one relies on, so the last is
  // authorised by "tromboner x" from the second.
  const std::pair<const char*, std::string> changes[] = {
      {"/api/vault/password",
       Json{{"password", "correct horse"}, {"new_password", "battery staple"}}.dump()},
      {"/api/vault/password",
       Json{{"recovery", recovery}, {"new_password", "tromboner x"}}.dump()},
      {"/api/vault/recovery", Json{{"password", "tromboner x"}}.dump()},
  };
  for (const auto& [path, body] : changes) {
    auto kv = store_->VaultSetup({}).value();
    // Saved before the call, while the wrapping about to be replaced is still the stored one. The
    // end of the path tells which of the two it is.
    old.push_back(std::string(path).ends_with("password") ? kv.password : kv.recovery);
    auto a = Call("POST", path, body);
    ASSERT_EQ(a.status, 200) << path << ": " << a.text;
  }
  std::string files;
  // Both files are read: a replaced value can survive in the write-ahead log after the main file
  // has been rewritten, or the other way round.
  for (const char* name : {"zv.db", "zv.db-wal"}) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    files += ss.str();
  }
  const auto kv = store_->VaultSetup({}).value();
  // Proves that the search works at all: if the current wrappings couldn't be found in these
  // bytes, not finding the old ones would mean nothing.
  EXPECT_NE(files.find(kv.password), std::string::npos);
  EXPECT_NE(files.find(kv.recovery), std::string::npos);
  for (size_t i = 0; i < old.size(); ++i) {
    // An empty string would be found anywhere and a very short one could match by chance, so the
    // length is checked before the search.
    ASSERT_GT(old[i].size(), 40u) << i;
    EXPECT_EQ(files.find(old[i]), std::string::npos) << "old wrapping " << i;
  }
}

// Takes files with and without a passphrase from making to opening, then the refusals: wrong
// passphrase, another library, and no recovery file at all.
TEST_F(VaultTest, RecoveryFiles) {
  const std::string recovery = SetUpVault();
  auto short_pass = Call("POST", "/api/vault/recovery-file",
                         Json{{"recovery_key", recovery}, {"passphrase", "short"}}.dump());
  EXPECT_EQ(short_pass.status, 400);
  EXPECT_EQ(short_pass.body, Err("use at least 8 characters for the passphrase"));
  // A well-formed key that isn't this library's must not end up in a file that claims to recover
  // it.
  auto wrong_key = Call("POST", "/api/vault/recovery-file",
                        Json{{"recovery_key", vault::NewRecoveryKey().display}}.dump());
  EXPECT_EQ(wrong_key.status, 403);

  auto plain = Call("POST", "/api/vault/recovery-file", Json{{"recovery_key", recovery}}.dump());
  ASSERT_EQ(plain.status, 200) << plain.text;
  EXPECT_EQ(plain.body["name"], "zv Recovery Key.zvkey");
  // With no passphrase on the file, its content alone gives the key back.
  auto opened = Call("POST", "/api/vault/recovery-file/open", Json{{"content", plain.body["content"]}}.dump());
  EXPECT_EQ(opened.body, Json({{"recovery_key", recovery}}));

  auto guarded = Call("POST", "/api/vault/recovery-file",
                      Json{{"recovery_key", recovery}, {"passphrase", "open sesame"}}.dump());
  ASSERT_EQ(guarded.status, 200);
  const std::string content = guarded.body["content"];
  // A file with a passphrase must not carry the key in readable form.
  EXPECT_EQ(content.find(recovery), std::string::npos);
  // Not an error but a request for more input, and no guess is counted for it.
  EXPECT_EQ(Call("POST", "/api/vault/recovery-file/open", Json{{"content", content}}.dump()).body,
            Json({{"needs_passphrase", true}}));
  // Earlier steps have already made the throttle wait, so the wrong passphrase is measured as one
  // sleep more than this.
  const size_t sleeps = clock_.Sleeps().size();
  auto wrong = Call("POST", "/api/vault/recovery-file/open",
                    Json{{"content", content}, {"passphrase", "open barley"}}.dump());
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.body, Err("wrong passphrase"));
  EXPECT_EQ(clock_.Sleeps().size(), sleeps + 1);
  EXPECT_EQ(Call("POST", "/api/vault/recovery-file/open",
                 Json{{"content", content}, {"passphrase", "open sesame"}}.dump())
                .body,
            Json({{"recovery_key", recovery}}));

  // A file of another library is refused before anything else, passphrase or not.
  auto other = vault::EncodeRecoveryFile(recovery, "0123456789ab", "open sesame").value();
  for (const char* pass : {"", "open sesame"}) {
    auto a = Call("POST", "/api/vault/recovery-file/open", Json{{"content", other}, {"passphrase", pass}}.dump());
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, Err("this recovery file belongs to a different zv library"));
  }
  // Plain text that isn't a recovery file gets its own message rather than a prompt for a
  // passphrase.
  auto junk = Call("POST", "/api/vault/recovery-file/open", R"({"content":"hello"})");
  EXPECT_EQ(junk.status, 400);
  EXPECT_EQ(junk.body, Err("that isn't an zv recovery file"));
}

// Encrypting works on a plain video without any credential, while decrypting depends on the video
// being unlocked.
TEST_F(VaultTest, QueueEncryptAndDecrypt) {
  SetUpVault();
  AddVideo("plain000001");
  AddEncrypted("unlocked001");
  AddEncrypted("locked00001");
  ASSERT_EQ(Call("POST", "/api/vault/unlock", R"({"password":"correct horse","ids":["unlocked001"]})").status, 200);

  auto enc = Call("POST", "/api/vault/encrypt", R"({"ids":["plain000001"]})");
  ASSERT_EQ(enc.status, 200) << enc.text;
  ASSERT_EQ(enc.body["jobs"].size(), 1u);
  EXPECT_EQ(enc.body["jobs"][0]["kind"], "encrypt");
  EXPECT_EQ(enc.body["jobs"][0]["priority"], 40);

  // The unlocked video is named first on purpose: its job is queued before the locked one stops
  // the request.
  auto dec = Call("POST", "/api/vault/decrypt", R"({"ids":["unlocked001","locked00001"]})");
  EXPECT_EQ(dec.status, 423);
  EXPECT_EQ(dec.body, Err("unlock the video before decrypting it"));
  // The job of the first one stays queued.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM jobs WHERE kind = 'decrypt' AND video_id = 'unlocked001'"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM jobs WHERE kind = 'decrypt' AND video_id = 'locked00001'"), 0);
  // An unknown id fails at the lookup of the video, before any job is made.
  EXPECT_EQ(Call("POST", "/api/vault/decrypt", R"({"ids":["nosuchvideo"]})").status, 404);
}

}  // namespace
}  // namespace zv::api
