#include "store/subtitle.h"

#include <gtest/gtest.h>

#include "store/catalogue_fixture.h"
#include "vault/crypto.h"
#include "vault/keys.h"

namespace zv::store {
namespace {

class SubtitleStoreTest : public CatalogueTest {
 protected:
  SubtitleTrack Add(const std::string& video, const std::string& label, bool forced = false) {
    NewSubtitleTrack t;
    t.video_id = video;
    t.file = "subs_" + label + ".vtt";
    t.language = "en";
    t.label = label;
    t.source = "upload";
    t.forced = forced;
    t.cue_count = 3;
    t.charset = "UTF-8";
    auto added = store_->AddSubtitleTrack(st_, t);
    EXPECT_TRUE(added) << added.error().message();
    return added.value_or(SubtitleTrack{});
  }
};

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

  SubtitlePatch make_default;
  make_default.is_default = true;
  ASSERT_TRUE(store_->UpdateSubtitleTrack(st_, "vid1", first.id, make_default));
  ASSERT_TRUE(store_->UpdateSubtitleTrack(st_, "vid1", second.id, make_default));
  auto tracks = store_->SubtitleTracks(st_, "vid1").value();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ((std::vector<bool>{tracks[0].is_default, tracks[1].is_default, tracks[2].is_default}),
            (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(store_->SubtitleTracks(st_, "vid2").value()[0].is_default) << "another video's";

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
  EXPECT_EQ(store_->DeleteSubtitleTrack(st_, "vid1", second.id).value().file,
            "subs_commentary.vtt");
  EXPECT_EQ(store_->SubtitleTracks(st_, "vid1").value().size(), 2u);
  NewSubtitleTrack orphan;
  orphan.video_id = "missing";
  orphan.source = "upload";
  EXPECT_TRUE(store_->AddSubtitleTrack(st_, orphan).error().Is(ErrorKind::kNotFound));
}

TEST_F(SubtitleStoreTest, LabelsAreSealedWithTheVideoAndComeBackWhenItIsDecrypted) {
  AddVideo("secret1", "Alpine crossing");
  SubtitleTrack track = Add("secret1", "Commentary");
  vault::MasterKey master = vault::NewMasterKey();
  vault::SecretBytes dek = vault::NewDataKey();
  std::string wrapped = vault::WrapDataKey(master.public_key, dek).value();
  ASSERT_TRUE(store_->MarkEncrypted(
      st_, "secret1", wrapped,
      [&](const SealedMeta& m) {
        EXPECT_EQ(m.subtitles.at(track.id), "Commentary");
        return vault::SealMeta(dek, ToJson(m));
      },
      std::nullopt));
  EXPECT_EQ(Text("SELECT label FROM subtitle_tracks WHERE id = ?", track.id), "");
  EXPECT_EQ(store_->Full(st_, "secret1").value().subtitles[0]["label"], "");

  vault_.Put("secret1", dek.Copy());
  EXPECT_EQ(store_->Full(st_, "secret1").value().subtitles[0]["label"], "Commentary");
  ASSERT_TRUE(store_->MarkDecrypted(st_, "secret1"));
  EXPECT_EQ(Text("SELECT label FROM subtitle_tracks WHERE id = ?", track.id), "Commentary");
}

}  // namespace
}  // namespace zv::store
