// The library settings: one JSON record under the key "settings" of the settings table,
// normalised on every read and write so that consumers use the values without checking them.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace zv::store {

enum class Desktop;

struct Settings {
  std::string encoder = "videotoolbox";
  int x264_crf = 20;
  std::string x264_preset = "medium";
  int vt_quality = 62;
  int heavy_workers = 2;
  int light_workers = 2;  // DefaultSettings derives it from the processor count
  int io_workers = 1;
  int preview_width = 480;
  int sprite_tile_width = 160;
  int sprite_max_tiles = 100;
  bool keep_original_on_transcode = true;
  bool auto_intro_detect = true;
  std::string import_mode = "move";
  bool skip_duplicates = true;
  int trash_retention_days = 30;
  double thumb_position = 0.25;
  double preview_segment = 3.0;
  int preview_fps = 30;
  double sprite_min_interval = 2.0;
  int audio_bitrate = 192;
  int encoder_threads = 0;
  int job_retention_days = 7;
  int auto_retry = 1;
  bool clean_titles_on_import = true;
  bool queue_paused = false;
  int auto_lock_minutes = 60;
  bool vault_unlock_all = false;
  bool onboarded = false;

  bool operator==(const Settings&) const = default;
};

// The defaults: light_workers is half of `processors` (at least 2, at most 6); import_mode is
// "copy" in desktop mode.
Settings DefaultSettings(Desktop desktop, unsigned processors);

// Forces every member into its allowed set or range (texts compare exactly; for the numbers
// with a rule for 0, an explicit 0 means the default).
Settings Normalize(Settings s);

// How DecodeSettingsOver treats a member of the wrong JSON type.
enum class OnWrongType {
  kKeepDefault,  // reading what is stored: keep that member, apply the others
  kRefuse,       // a patch: refuse it as a whole
};

// Applies the members present in `text` (a JSON object) to `s`; absent, null and unknown
// members change nothing. With kRefuse, text that is not an object of well-typed members
// fails with ErrInvalid "invalid settings: ..." and leaves `s` unchanged. With kKeepDefault
// nothing fails: text that does not parse contributes nothing.
Result<void> DecodeSettingsOver(std::string_view text, Settings& s, OnWrongType on_wrong);

// The record with its keys in their fixed order.
nlohmann::ordered_json ToJson(const Settings& s);

}  // namespace zv::store
