// Scene analysis: black borders (crop detection) and the end of an opening sequence, read from
// what ffmpeg's detection filters print on standard error.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "media/encode.h"
#include "media/tools.h"

namespace zv::media {

// Sorts `values` ascending and returns the element at size/2 (the upper middle for an even
// count). `values` must not be empty.
int Median(std::vector<int>& values);

// One crop sample: two seconds of video from `at`, through the bbox filter.
Args CropSampleArgs(const std::string& path, double at);
// The rectangle one sample's standard error gives: the median box, rounded to even, or nothing
// when there is no box or it is 16 pixels wide or high or less.
std::optional<Rect> ParseCropSample(std::string_view err);

// The picture area inside black borders, from three samples at 20, 50 and 80 % analysed at once
// (the union of what they give); (0, 0, width, height) when none gives a box. Errors:
// Error::Cancelled when `stop` fired.
Result<Rect> CropDetect(const Tools& tools, std::stop_token stop, const std::string& path,
                        int width, int height, double duration);

// Whether the video has an audio stream to look for silences in.
enum class Audio { kNone, kPresent };

struct IntroResult {
  std::optional<double> end;  // seconds, two decimals; absent when nothing convincing was found
  std::string message;        // "intro ends at 30.42s (confidence 5)", "video too short", ...
};

// The analysis window for `duration`: min(120, duration / 2).
double IntroWindow(double duration);
Args IntroArgs(const std::string& path, Audio audio, double window);
// Scores the black spans, silences and cuts printed in `err` within `window`.
IntroResult ScoreIntro(std::string_view err, double window);

// Looks at the first two minutes (at most half the video) for the end of an opening sequence.
// Errors: Error::Cancelled; the run's error when it failed without printing anything.
Result<IntroResult> DetectIntro(const Tools& tools, std::stop_token stop, const std::string& path,
                                Audio audio, double duration);

}  // namespace zv::media
