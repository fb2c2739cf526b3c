/*
 * Pins down what the library settings default to, how patched values are forced into range, and
 * how the stored record is read and written. The plain tests call the free functions directly; the
 * fixture tests go through a store and its settings table, where a patch is decoded strictly and
 * stored text leniently. Some of them also read the row with raw SQL, because the store normalises
 * on reading and would hide a bad value at rest.
 */
#include "store/settings.h"

#include <gtest/gtest.h>

#include "store/catalogue_fixture.h"

namespace zv::store {
namespace {

TEST(SettingsTest, LightWorkersFollowTheProcessorCount) {
  struct Case {
    unsigned processors;
    int want;
  };
  // Half the count, then held between 2 and 6: 1 gives 0 and is raised to 2, 5 gives 2 by integer
  // division, 16 gives 8 and is cut to 6.
  for (auto c : {Case{1, 2}, Case{2, 2}, Case{5, 2}, Case{8, 4}, Case{12, 6}, Case{16, 6}}) {
    EXPECT_EQ(DefaultSettings(Desktop::kNo, c.processors).light_workers, c.want) << c.processors;
  }
}

TEST(SettingsTest, DesktopModeCopiesOnImport) {
  EXPECT_EQ(DefaultSettings(Desktop::kNo, 4).import_mode, "move");
  EXPECT_EQ(DefaultSettings(Desktop::kYes, 4).import_mode, "copy");
}

// A default outside the range that Normalize enforces would change on the first write. The
// defaulted equality compares every member, so a new setting is covered without editing this test.
TEST(SettingsTest, DefaultsAreAlreadyNormal) {
  Settings d = DefaultSettings(Desktop::kNo, 8);
  EXPECT_EQ(Normalize(d), d);
}

TEST(SettingsTest, JsonKeysComeInTheirFixedOrder) {
  auto j = ToJson(DefaultSettings(Desktop::kNo, 4));
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order, while the plain json type sorts its keys and would
  // start with audio_bitrate. A new setting needs a place in this list and raises the member count
  // that PatchTable checks.
  for (auto& [k, v] : j.items()) keys.push_back(k);
  std::vector<std::string> want{
      "encoder", "x264_crf", "x264_preset", "vt_quality", "heavy_workers", "light_workers",
      "io_workers", "preview_width", "sprite_tile_width", "sprite_max_tiles",
      "keep_original_on_transcode", "auto_intro_detect", "import_mode", "skip_duplicates",
      "trash_retention_days", "thumb_position", "preview_segment", "preview_fps",
      "sprite_min_interval", "audio_bitrate", "encoder_threads", "job_retention_days",
      "auto_retry", "clean_titles_on_import", "queue_paused", "auto_lock_minutes",
      "vault_unlock_all", "onboarded"};
  EXPECT_EQ(keys, want);
}

class SettingsStoreTest : public CatalogueTest {};

TEST_F(SettingsStoreTest, NewLibraryReadsTheDefaults) {
  auto s = store_->GetSettings(st_);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(*s, store_->DefaultSettings());
  // A second store on the same tables still answers "copy", so the read above stored no record:
  // the defaults are worked out at read time from the store's own mode.
  Store desktop(*pool_, vault_, Desktop::kYes);
  EXPECT_EQ(desktop.GetSettings(st_)->import_mode, "copy");
}

// Each patch runs on a fresh library; `key` is then read back from the answer and from a
// fresh read of what was stored.
TEST_F(SettingsStoreTest, PatchTable) {
  struct Case {
    std::string patch;
    std::string key;
    nlohmann::json want;
  };
  // An explicit 0 is not treated alike everywhere: preview_fps turns 0 into its default 30 but
  // lifts 5 to the minimum 10, while heavy_workers lifts 0 to 1. The light_workers value does not
  // fit a 32-bit int and must still end at the upper limit instead of being refused.
  const Case cases[] = {
      {R"({"x264_crf": 80})", "x264_crf", 51},
      {R"({"x264_crf": -3})", "x264_crf", 0},
      {R"({"heavy_workers": 0})", "heavy_workers", 1},
      {R"({"io_workers": 100})", "io_workers", 8},
      {R"({"light_workers": 99999999999})", "light_workers", 32},
      {R"({"thumb_position": 0})", "thumb_position", 0.25},
      {R"({"thumb_position": 1})", "thumb_position", 0.98},
      {R"({"thumb_position": 0.5})", "thumb_position", 0.5},
      {R"({"preview_fps": 5})", "preview_fps", 10},
      {R"({"preview_fps": 0})", "preview_fps", 30},
      {R"({"preview_segment": 0})", "preview_segment", 3.0},
      {R"({"preview_segment": 25})", "preview_segment", 10.0},
      {R"({"sprite_min_interval": 0.5})", "sprite_min_interval", 1.0},
      {R"({"audio_bitrate": 0})", "audio_bitrate", 192},
      {R"({"audio_bitrate": 32})", "audio_bitrate", 64},
      {R"({"encoder": "nvenc"})", "encoder", "videotoolbox"},
      {R"({"encoder": "X264"})", "encoder", "videotoolbox"},
      {R"({"encoder": "x264"})", "encoder", "x264"},
      {R"({"x264_preset": "placebo"})", "x264_preset", "medium"},
      {R"({"x264_preset": "veryslow"})", "x264_preset", "veryslow"},
      {R"({"import_mode": "Copy"})", "import_mode", "move"},
      {R"({"import_mode": "copy"})", "import_mode", "copy"},
      {R"({"trash_retention_days": 5000})", "trash_retention_days", 3650},
      {R"({"auto_lock_minutes": -1})", "auto_lock_minutes", 0},
      {R"({"auto_retry": 9})", "auto_retry", 5},
      {R"({"queue_paused": true})", "queue_paused", true},
      {R"({"x264_crf": null})", "x264_crf", 20},
      {R"({"no_such_setting": 1, "vt_quality": 70})", "vt_quality", 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    // Without this the null patch, which expects the default 20, would find the 0 left by the
    // second case.
    Exec("DELETE FROM settings");
    auto patched = store_->PatchSettings(st_, c.patch);
    ASSERT_TRUE(patched) << patched.error().message();
    EXPECT_EQ(nlohmann::json(ToJson(*patched))[c.key], c.want);
    auto stored = nlohmann::json::parse(Text("SELECT value FROM settings WHERE key = 'settings'"));
    EXPECT_EQ(stored[c.key], c.want);
    EXPECT_EQ(stored.size(), 28u);  // the whole record is written back
    EXPECT_EQ(nlohmann::json(ToJson(store_->GetSettings(st_).value()))[c.key], c.want);
  }
}

TEST_F(SettingsStoreTest, WrongTypesRefuseTheWholePatch) {
  // A value other than the default, so that a refused patch which reset the record or applied its
  // x264_crf of 10 would show.
  ASSERT_TRUE(store_->PatchSettings(st_, R"({"x264_crf": 30})"));
  const std::string before = Text("SELECT value FROM settings WHERE key = 'settings'");
  for (std::string patch : {R"([1, 2])", R"({"auto_retry": "2", "x264_crf": 10})",
                            R"({"x264_crf": 25.5})", R"({"queue_paused": 1})",
                            R"({"encoder": 5})", R"({"thumb_position": "0.5"})", R"({"x264_crf":)",
                            R"("text")"}) {
    SCOPED_TRACE(patch);
    auto r = store_->PatchSettings(st_, patch);
    // Must be an ASSERT: the lines below read r.error(), which exists only on failure.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrorKind::kInvalid));
    EXPECT_TRUE(r.error().message().starts_with("invalid settings: ")) << r.error().message();
    EXPECT_EQ(Text("SELECT value FROM settings WHERE key = 'settings'"), before);
  }
  auto r = store_->PatchSettings(st_, R"({"auto_retry": "2"})");
  EXPECT_EQ(r.error().message(), "invalid settings: auto_retry must be an integer, got string");
}

// What is stored is decoded leniently: bad text contributes nothing, a member of the wrong
// type keeps its default while the others apply, and every value is normalised.
TEST_F(SettingsStoreTest, StoredRecordIsReadLeniently) {
  struct Case {
    std::string stored;
    int want_crf;
    int want_heavy;
  };
  const Case cases[] = {
      {"not json", 20, 2},
      {"[1]", 20, 2},
      {R"({"x264_crf": "high", "heavy_workers": 3})", 20, 3},
      {R"({"x264_crf": 99, "heavy_workers": 40})", 51, 16},
      {R"({"x264_crf": 18})", 18, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // SetKV stores the text as it is; PatchSettings would refuse most of these cases.
    ASSERT_TRUE(store_->SetKV(st_, "settings", c.stored));
    auto s = store_->GetSettings(st_);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->x264_crf, c.want_crf);
    EXPECT_EQ(s->heavy_workers, c.want_heavy);
  }
}

TEST_F(SettingsStoreTest, KeyValueReadsAndWrites) {
  // A key that was never written reads as a successful empty string, not as an error.
  EXPECT_EQ(store_->GetKV(st_, "queue").value(), "");
  ASSERT_TRUE(store_->SetKV(st_, "queue", R"({"ids":[]})"));
  // The second write to the same key replaces the row, which the count of 1 confirms.
  ASSERT_TRUE(store_->SetKV(st_, "queue", R"({"ids":["a"]})"));
  EXPECT_EQ(store_->GetKV(st_, "queue").value(), R"({"ids":["a"]})");
  EXPECT_EQ(Int("SELECT COUNT(*) FROM settings WHERE key = 'queue'"), 1);
}

}  // namespace
}  // namespace zv::store
