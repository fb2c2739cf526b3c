/*
 * Fills, corrects and converts the settings record. One table, kFields, ties each JSON key to a
 * member, and both DecodeSettingsOver and ToJson walk it, so a setting missing from the table is
 * neither read nor written. Decoding checks types but not ranges; Normalize brings values into
 * range and is a separate step for the caller.
 */
#include "store/settings.h"

#include <algorithm>
#include <array>
#include <limits>
#include <variant>

#include "store/errors.h"
#include "store/store.h"

namespace zv::store {
namespace {

using Member = std::variant<std::string Settings::*, int Settings::*, double Settings::*,
                            bool Settings::*>;

// A key and a typed pointer to the member it sets. The pointer's type decides which JSON type is
// accepted, and the order of the alternatives in Member must match the cases in TypeName.
struct Field {
  const char* key;
  Member member;
};

// Every member in the order of the JSON record.
constexpr std::array<Field, 28> kFields{{
    {"encoder", &Settings::encoder},
    {"x264_crf", &Settings::x264_crf},
    {"x264_preset", &Settings::x264_preset},
    {"vt_quality", &Settings::vt_quality},
    {"heavy_workers", &Settings::heavy_workers},
    {"light_workers", &Settings::light_workers},
    {"io_workers", &Settings::io_workers},
    {"preview_width", &Settings::preview_width},
    {"sprite_tile_width", &Settings::sprite_tile_width},
    {"sprite_max_tiles", &Settings::sprite_max_tiles},
    {"keep_original_on_transcode", &Settings::keep_original_on_transcode},
    {"auto_intro_detect", &Settings::auto_intro_detect},
    {"import_mode", &Settings::import_mode},
    {"skip_duplicates", &Settings::skip_duplicates},
    {"trash_retention_days", &Settings::trash_retention_days},
    {"thumb_position", &Settings::thumb_position},
    {"preview_segment", &Settings::preview_segment},
    {"preview_fps", &Settings::preview_fps},
    {"sprite_min_interval", &Settings::sprite_min_interval},
    {"audio_bitrate", &Settings::audio_bitrate},
    {"encoder_threads", &Settings::encoder_threads},
    {"job_retention_days", &Settings::job_retention_days},
    {"auto_retry", &Settings::auto_retry},
    {"clean_titles_on_import", &Settings::clean_titles_on_import},
    {"queue_paused", &Settings::queue_paused},
    {"auto_lock_minutes", &Settings::auto_lock_minutes},
    {"vault_unlock_all", &Settings::vault_unlock_all},
    {"onboarded", &Settings::onboarded},
}};

constexpr std::array<std::string_view, 9> kPresets{
    "ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow"};

// An integer member from JSON; values beyond int saturate, the clamp then bounds them.
int SaturatedInt(const nlohmann::json& v) {
  // nlohmann stores non-negative integers as unsigned. They are handled first because a value
  // above the int64_t range would turn negative in the conversion below and saturate at the wrong
  // end. 3000000000 becomes 2147483647.
  if (v.is_number_unsigned()) {
    return static_cast<int>(std::min<uint64_t>(v.get<uint64_t>(), std::numeric_limits<int>::max()));
  }
  int64_t x = v.get<int64_t>();
  return static_cast<int>(std::clamp<int64_t>(x, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
}

// Sets one member from a JSON value; false when the value has the wrong type.
bool Assign(Settings& s, const Member& member, const nlohmann::json& v) {
  // std::visit picks the overload for the member's type. Each overload tests the JSON type before
  // writing, so a mismatch leaves the member as it was.
  struct Visitor {
    Settings& s;
    const nlohmann::json& v;
    bool operator()(std::string Settings::*m) const {
      if (!v.is_string()) return false;
      s.*m = v.get<std::string>();
      return true;
    }
    bool operator()(int Settings::*m) const {
      // True for signed and unsigned integers but not for floating-point values, so 18.0 is
      // refused where 18 is accepted.
      if (!v.is_number_integer()) return false;
      s.*m = SaturatedInt(v);
      return true;
    }
    bool operator()(double Settings::*m) const {
      // Integers pass as well, so 3 is a valid value for a double member.
      if (!v.is_number()) return false;
      s.*m = v.get<double>();
      return true;
    }
    bool operator()(bool Settings::*m) const {
      if (!v.is_boolean()) return false;
      s.*m = v.get<bool>();
      return true;
    }
  };
  return std::visit(Visitor{s, v}, member);
}

// The indexes follow the order of alternatives in Member; bool, the last one, falls to the default
// branch.
const char* TypeName(const Member& member) {
  switch (member.index()) {
    case 0: return "a string";
    case 1: return "an integer";
    case 2: return "a number";
    default: return "true or false";
  }
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
std::string DecoderMessage(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  // Cuts through the first "] ", so only the readable part of the message remains; a message
  // without the prefix passes unchanged.
  if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != what.npos) {
    what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace

Settings DefaultSettings(Desktop desktop, unsigned processors) {
  Settings s;
  // Half the processors, within 2 to 6: 8 processors give 4 workers, 16 give 6, and 0 or 1 give 2.
  s.light_workers = std::clamp(static_cast<int>(processors / 2), 2, 6);
  if (desktop == Desktop::kYes) s.import_mode = "copy";
  return s;
}

// Works on its own copy and never fails: an unknown word falls back to a fixed choice, and a
// number outside its range moves to the nearest bound.
Settings Normalize(Settings s) {
  // For the members passed here 0 stands for "not set". The replacement must come before the
  // clamp, which would otherwise turn 0 into the lower bound: a thumb_position of 0 becomes 0.25,
  // not 0.02.
  auto zero_means = [](auto& v, auto dflt) {
    if (v == 0) v = dflt;
  };
  if (s.encoder != "x264" && s.encoder != "videotoolbox") s.encoder = "videotoolbox";
  if (std::find(kPresets.begin(), kPresets.end(), s.x264_preset) == kPresets.end()) {
    s.x264_preset = "medium";
  }
  if (s.import_mode != "copy" && s.import_mode != "move") s.import_mode = "move";
  s.x264_crf = std::clamp(s.x264_crf, 0, 51);
  s.vt_quality = std::clamp(s.vt_quality, 1, 100);
  s.heavy_workers = std::clamp(s.heavy_workers, 1, 16);
  s.light_workers = std::clamp(s.light_workers, 1, 32);
  s.io_workers = std::clamp(s.io_workers, 1, 8);
  s.preview_width = std::clamp(s.preview_width, 160, 1280);
  s.sprite_tile_width = std::clamp(s.sprite_tile_width, 80, 320);
  s.sprite_max_tiles = std::clamp(s.sprite_max_tiles, 10, 400);
  s.trash_retention_days = std::clamp(s.trash_retention_days, 0, 3650);
  zero_means(s.thumb_position, 0.25);
  s.thumb_position = std::clamp(s.thumb_position, 0.02, 0.98);
  zero_means(s.preview_segment, 3.0);
  s.preview_segment = std::clamp(s.preview_segment, 1.0, 10.0);
  zero_means(s.sprite_min_interval, 2.0);
  s.sprite_min_interval = std::clamp(s.sprite_min_interval, 1.0, 60.0);
  zero_means(s.preview_fps, 30);
  s.preview_fps = std::clamp(s.preview_fps, 10, 60);
  zero_means(s.audio_bitrate, 192);
  s.audio_bitrate = std::clamp(s.audio_bitrate, 64, 512);
  // From here on 0 lies within each range, so it is kept as a real value instead of being replaced
  // by a default.
  s.encoder_threads = std::clamp(s.encoder_threads, 0, 64);
  s.job_retention_days = std::clamp(s.job_retention_days, 0, 3650);
  s.auto_retry = std::clamp(s.auto_retry, 0, 5);
  s.auto_lock_minutes = std::clamp(s.auto_lock_minutes, 0, 1440);
  return s;
}

// Applies the JSON as a patch: keys that are absent or null keep the value already in `s`, and
// unknown keys are ignored because only the table's keys are looked up.
Result<void> DecodeSettingsOver(std::string_view text, Settings& s, OnWrongType on_wrong) {
  // Under kKeepDefault, text that is not a JSON object counts as success with `s` unchanged;
  // otherwise the reason goes back as an error.
  auto refuse = [&](const std::string& why) -> Result<void> {
    if (on_wrong == OnWrongType::kKeepDefault) return {};
    return Fail(ErrInvalid("invalid settings: " + why));
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return refuse(DecoderMessage(e));
  }
  if (!doc.is_object()) return refuse("expected a JSON object, got " + std::string(doc.type_name()));
  // Decode into a copy so that a refused patch leaves `s` untouched.
  Settings out = s;
  for (const Field& f : kFields) {
    auto it = doc.find(f.key);
    if (it == doc.end() || it->is_null()) continue;
    // Under kRefuse the first mismatch in table order ends the call. Otherwise just that member is
    // skipped: {"x264_crf": "a", "auto_retry": 2} still sets auto_retry.
    if (!Assign(out, f.member, *it)) {
      if (on_wrong == OnWrongType::kRefuse) {
        return refuse(std::string(f.key) + " must be " + TypeName(f.member) + ", got " +
                      it->type_name());
      }
    }
  }
  s = std::move(out);
  return {};
}

nlohmann::ordered_json ToJson(const Settings& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const Field& f : kFields) {
    // The visitor receives the pointer with its exact type, so each value is written as its own
    // JSON type, the one Assign accepts when reading it back.
    std::visit([&](auto m) { j[f.key] = s.*m; }, f.member);
  }
  return j;
}

}  // namespace zv::store
