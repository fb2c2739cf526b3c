/*
 * Exercises the store's subtitle tracks against a test catalogue: which track gets the default
 * flag, how labels and searchable text leave the plain tables when a video is encrypted, and what
 * search reports for words spoken in a track. Add() creates a track and Found() flattens a page of
 * search results into comparable pairs. The encryption tests follow one order: wrap a data key,
 * call MarkEncrypted with a callback that seals the metadata, put a copy of the key in the vault,
 * then call MarkDecrypted.
 */
#include "store/subtitle.h"

#include <gtest/gtest.h>

#include "store/catalogue_fixture.h"
#include "vault/crypto.h"
#include "vault/keys.h"

namespace zv::store {
namespace {

class SubtitleStoreTest : public CatalogueTest {
 protected:
  // The file name is built from the label, so two tracks of one video need different labels to get
  // different files.
  SubtitleTrack Add(const std::string& video, const std::string& label, bool forced = false,
                    SubtitleText text = {}) {
    NewSubtitleTrack t;
    t.text = std::move(text);
    t.video_id = video;
    t.file = "subs_" + label + ".vtt";
    t.language = "en";
    t.label = label;
    t.source = "upload";
    t.forced = forced;
    t.cue_count = 3;
    t.charset = "UTF-8";
    auto added = store_->AddSubtitleTrack(st_, t);
    // A fatal ASSERT returns void and so cannot be used in a function with a result. A failed add
    // is recorded here and the caller goes on with an empty track whose id is 0.
    EXPECT_TRUE(added) << added.error().message();
    return added.value_or(SubtitleTrack{});
  }
};

// The default flag is given on adding only to a video's very first track, and only if it is not
// forced. Here "signs" comes first but is forced, and "full" comes second, so vid1 starts with no
// default at all, while the single track of vid2 gets it.
TEST_F(SubtitleStoreTest, TheFirstTrackThatIsNotForcedIsTheDefaultAndOnlyOneIs) {
  AddVideo("vid1");
  AddVideo("vid2");
  SubtitleTrack forced = Add("vid1", "signs", /*forced=*/true);
  SubtitleTrack first = Add("vid1", "full");
  SubtitleTrack second = Add("vid1", "commentary");
  EXPECT_FALSE(forced.is_default);
  EXPECT_FALSE(first.is_default) << "a forced track came first";
  EXPECT_EQ(
      ToJson(second).dump(),
      R"({"id":)" + std::to_string(second.id) +
          R"(,"language":"en","label":"commentary","source":"upload","default":false,)"
          R"("forced":false,"cues":3,"charset":"UTF-8","url":"/media/vid1/subs_commentary.vtt"})");
  EXPECT_TRUE(Add("vid2", "other").is_default);

  // Setting the flag on one track has to clear it on the others of the same video: after "full"
  // and then "commentary" are made default, the flags by id read false, false, true.
  SubtitlePatch make_default;
  make_default.is_default = true;
  ASSERT_TRUE(store_->UpdateSubtitleTrack(st_, "vid1", first.id, make_default));
  ASSERT_TRUE(store_->UpdateSubtitleTrack(st_, "vid1", second.id, make_default));
  auto tracks = store_->SubtitleTracks(st_, "vid1").value();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ((std::vector<bool>{tracks[0].is_default, tracks[1].is_default, tracks[2].is_default}),
            (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(store_->SubtitleTracks(st_, "vid2").value()[0].is_default) << "another video's";

  // The patch leaves is_default unset, so the track must still be the default after its label and
  // language change.
  SubtitlePatch rename;
  rename.label = "Director";
  rename.language = "fr";
  auto renamed = store_->UpdateSubtitleTrack(st_, "vid1", second.id, rename).value();
  EXPECT_EQ(renamed.label, "Director");
  EXPECT_EQ(renamed.language, "fr");
  EXPECT_TRUE(renamed.is_default);

  // A track is only reached through its own video.
  EXPECT_TRUE(
      store_->UpdateSubtitleTrack(st_, "vid2", second.id, rename).error().Is(ErrorKind::kNotFound));
  EXPECT_TRUE(store_->DeleteSubtitleTrack(st_, "vid2", second.id).error().Is(ErrorKind::kNotFound));
  // Deleting hands back the removed row, so the name of its file is still known afterwards.
  EXPECT_EQ(store_->DeleteSubtitleTrack(st_, "vid1", second.id).value().file,
            "subs_commentary.vtt");
  EXPECT_EQ(store_->SubtitleTracks(st_, "vid1").value().size(), 2u);
  NewSubtitleTrack orphan;
  orphan.video_id = "missing";
  orphan.source = "upload";
  EXPECT_TRUE(store_->AddSubtitleTrack(st_, orphan).error().Is(ErrorKind::kNotFound));
}

// Follows one label from the table column into the sealed metadata and back again.
TEST_F(SubtitleStoreTest, LabelsAreSealedWithTheVideoAndComeBackWhenItIsDecrypted) {
  AddVideo("secret1", "Alpine crossing");
  SubtitleTrack track = Add("secret1", "Commentary");
  vault::MasterKey master = vault::NewMasterKey();
  vault::SecretBytes dek = vault::NewDataKey();
  std::string wrapped = vault::WrapDataKey(master.public_key, dek).value();
  ASSERT_TRUE(store_->MarkEncrypted(
      st_, "secret1", wrapped,
      [&](const SealedMeta& m) {
        // The callback is given the clear text, with labels keyed by track id, and returns the
        // sealed bytes to be stored.
        EXPECT_EQ(m.subtitles.at(track.id), "Commentary");
        return vault::SealMeta(dek, ToJson(m));
      },
      std::nullopt));
  // Reads the column directly, because Full() could show a label that came from the sealed record
  // instead.
  EXPECT_EQ(Text("SELECT label FROM subtitle_tracks WHERE id = ?", track.id), "");
  EXPECT_EQ(store_->Full(st_, "secret1").value().subtitles[0]["label"], "");

  // With the key in the vault, Full() shows the label from the sealed record while the video is
  // still encrypted. Only MarkDecrypted writes it back to the column.
  vault_.Put("secret1", dek.Copy());
  EXPECT_EQ(store_->Full(st_, "secret1").value().subtitles[0]["label"], "Commentary");
  ASSERT_TRUE(store_->MarkDecrypted(st_, "secret1"));
  EXPECT_EQ(Text("SELECT label FROM subtitle_tracks WHERE id = ?", track.id), "Commentary");
}

// The ids a search finds, in order, with the line each was found by ("" for a title match).
std::vector<std::pair<std::string, std::string>> Found(Store& store, std::string_view words) {
  Query q;
  q.q = words;
  // A default-constructed stop token can never be asked to stop, so the search runs to its end.
  auto page = store.ListVideos(std::stop_token(), 0, 50, q);
  EXPECT_TRUE(page) << page.error().message();
  std::vector<std::pair<std::string, std::string>> out;
  for (const VideoLite& v : page.value_or(VideoPage{}).items) {
    // std::to_string prints a double with six decimals, so a line starting at 4500 ms ends in
    // "@4.500000".
    out.emplace_back(v.id, v.subtitle_match
                               ? v.subtitle_match->text + " @" + std::to_string(v.subtitle_match->at)
                               : "");
  }
  // The total has to count the videos found by subtitles as well as those found by title.
  EXPECT_EQ(static_cast<int64_t>(out.size()), page.value_or(VideoPage{}).total);
  return out;
}

TEST_F(SubtitleStoreTest, SearchFindsAVideoByWhatItSaysAfterTheTitleMatches) {
  using Hits = std::vector<std::pair<std::string, std::string>>;
  AddVideo("harbour", "Harbour at dawn");
  AddVideo("pass", "Mountain pass");
  AddVideo("kitchen", "Kitchen");
  const SubtitleTrack said = Add(
      "pass", "English", false,
      {{1000, 4500, 9000}, "Good morning\nThe harbour is quiet today\nCrème brûlée for everyone"});
  Add("kitchen", "English", false, {{0}, "nothing to see"});

  EXPECT_EQ(Found(*store_, "harbour"),
            (Hits{{"harbour", ""}, {"pass", "The harbour is quiet today @4.500000"}}));
  // Words are matched as the index matches them: beginnings, any case, without accents, and
  // every word on one track (the line shown holds as many as one line does).
  EXPECT_EQ(Found(*store_, "CREME brul"),
            (Hits{{"pass", "Crème brûlée for everyone @9.000000"}}));
  // "quiet" is on the second line and "morning" on the first, so the track matches as a whole.
  // Each line holds one of the words, and the earlier one is shown.
  EXPECT_EQ(Found(*store_, "quiet morning"), (Hits{{"pass", "Good morning @1.000000"}}));
  EXPECT_EQ(Found(*store_, "quiet breakfast"), Hits{});

  // A rewritten file (a trim) says only what it now says.
  ASSERT_TRUE(store_->ReplaceSubtitleFile(st_, "pass", said.id, "subs_new.vtt", 1,
                                          {{2000}, "The harbour at night"}));
  // "quiet" occurred only in the replaced text, so a hit here would mean the old words were still
  // indexed.
  EXPECT_EQ(Found(*store_, "quiet"), Hits{});
  EXPECT_EQ(Found(*store_, "night"), (Hits{{"pass", "The harbour at night @2.000000"}}));

  // Encrypted, the video is not found by its words, and they are no longer stored in the clear.
  vault::MasterKey master = vault::NewMasterKey();
  vault::SecretBytes dek = vault::NewDataKey();
  std::string wrapped = vault::WrapDataKey(master.public_key, dek).value();
  ASSERT_TRUE(store_->MarkEncrypted(
      st_, "pass", wrapped, [&](const SealedMeta& m) { return vault::SealMeta(dek, ToJson(m)); },
      std::nullopt));
  EXPECT_EQ(Found(*store_, "night"), Hits{});
  // Looks in the text table itself, since a search that merely skips encrypted videos would also
  // find nothing.
  EXPECT_EQ(Int("SELECT count(*) FROM subtitle_text WHERE body LIKE '%night%'"), 0);
  EXPECT_TRUE(store_->UnindexedSubtitleTracks(st_).value().empty()) << "encrypted: not wanted";
  // Indexing a track of an encrypted video reports success but stores nothing, so callers need not
  // check for encryption first.
  ASSERT_TRUE(store_->IndexSubtitleTrack(st_, said.id, {{0}, "night"}));
  EXPECT_EQ(Found(*store_, "night"), Hits{}) << "an encrypted video's track is not indexed";

  // Decrypted, its tracks are wanted by the index again.
  vault_.Put("pass", dek.Copy());
  ASSERT_TRUE(store_->MarkDecrypted(st_, "pass"));
  // Decrypting does not bring the searchable text back. The track is listed as unindexed until
  // IndexSubtitleTrack is given its text again; the kitchen track kept its text and is not listed.
  auto wanted = store_->UnindexedSubtitleTracks(st_).value();
  ASSERT_EQ(wanted.size(), 1u);
  EXPECT_EQ(wanted[0].id, said.id);
  ASSERT_TRUE(store_->IndexSubtitleTrack(st_, said.id, {{2000}, "The harbour at night"}));
  EXPECT_TRUE(store_->UnindexedSubtitleTracks(st_, "pass").value().empty());
  EXPECT_EQ(Found(*store_, "night"), (Hits{{"pass", "The harbour at night @2.000000"}}));

  ASSERT_TRUE(store_->DeleteSubtitleTrack(st_, "pass", said.id));
  EXPECT_EQ(Found(*store_, "night"), Hits{});
  // The row left belongs to the kitchen track, so deleting a track removes its own text and no
  // other.
  EXPECT_EQ(Int("SELECT count(*) FROM subtitle_text"), 1);
}

}  // namespace
}  // namespace zv::store
