// Editing a video in place (trim and crop), cutting a clip out of one as a video of its own,
// and reverting edits to the kept original.
//
// An edit never leaves the folder without a playable video.mp4: the unedited file gets a second
// name (original.mp4) before the cut replaces video.mp4 in one rename, and the job notes in its
// own row what it is about to put in place, so that a run started again after a crash finishes
// the edit it finds half done instead of cutting the edited video a second time.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "jobs/ctx.h"
#include "media/encode.h"
#include "store/video.h"

namespace zv::jobs {

class Engine;

// The params of an "edit" job.
struct EditParams {
  double trim_start = 0;  // seconds
  double trim_end = 0;    // seconds; 0 or less: the end of the video
  std::optional<media::Rect> crop;
  bool precise = false;   // cut at the exact times by re-encoding
  std::string encoder;    // as the "encoder" of a transcode; left out of the JSON when empty
  double quality = 0;     // left out of the JSON when 0
};

// {"trim_start", "trim_end", "crop", "precise"[, "encoder"][, "quality"]}.
nlohmann::json ToJson(const EditParams& p);
// Missing keys keep their defaults; a member of the wrong type (or a crop without integer
// "x", "y", "w", "h") fails with kInvalid "invalid JSON: <key>".
Result<EditParams> ParseEditParams(const nlohmann::json& j);

// Normalises the params against the video and refuses impossible or empty edits (kInvalid):
// "the edited video must be at least 0.5s long", "crop area is too small", "nothing to change".
Result<void> ValidateEdit(const store::Video& v, EditParams& p);

// The closing message of an edit: "trimmed 12.0s from start, kept 12.0s–95.5s, cropped to
// 1280x720".
std::string DescribeEdit(const std::optional<media::Rect>& crop, bool precise,
                         std::string_view encoder, double start, double end, double quality);

// A time as "m:ss" below an hour, else "h:mm:ss"; the seconds truncated first.
std::string Clock(double seconds);

// Creates the clip video of `parent_id` from `start` to `end` (normalised to the parent) and
// queues its job. kInvalid "clip must be at least 0.5s long".
Result<store::VideoLite> CreateClip(Engine& m, const std::stop_token& st,
                                    std::string_view parent_id, std::string_view title,
                                    double start, double end);

Result<void> HandleEdit(Ctx& ctx);
Result<void> HandleClip(Ctx& ctx);
Result<void> HandleRevert(Ctx& ctx);

// A seam for tests: called between the steps that rename or record an edit or a revert, with
// the name of the step just done; an error there fails the job as a failing step would.
// Set before the manager starts; null for none.
using StepFault = std::function<Result<void>(std::string_view step)>;
void SetStepFaultForTesting(StepFault fault);
// Calls the seam after `step`; success when none is set.
Result<void> StepDone(std::string_view step);

}  // namespace zv::jobs
