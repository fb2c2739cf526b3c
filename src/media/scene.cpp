/*
 * Builds ffmpeg command lines for two analyses and turns the text ffmpeg prints on standard error
 * into a crop rectangle or an intro end time. CropDetect runs three samples at once, each through
 * CropSampleArgs and ParseCropSample, and merges their rectangles. DetectIntro makes one run over
 * the start of the video and hands its text to ScoreIntro. Parsing and scoring work on plain text
 * alone, so they can be exercised without ffmpeg. Both entry points check the stop token after the
 * runs, before they use any output.
 */
#include "media/scene.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/cancel.h"
#include "media/input.h"

namespace zv::media {
namespace {

// Compiled once, on first use; RE2 objects are safe to share between threads.
const RE2& CropBox() {
  static const RE2 re(R"(crop=(\d+):(\d+):(\d+):(\d+))");
  return re;
}
const RE2& BlackSpan() {
  static const RE2 re(R"(black_start:([\d.]+) black_end:([\d.]+))");
  return re;
}
const RE2& SilenceStart() {
  static const RE2 re(R"(silence_start: ([\d.]+))");
  return re;
}
const RE2& SilenceEnd() {
  static const RE2 re(R"(silence_end: ([\d.]+) \| silence_duration: ([\d.]+))");
  return re;
}
const RE2& SceneCut() {
  static const RE2 re(R"(lavfi\.scd\.score: ([\d.]+), lavfi\.scd\.time: ([\d.]+))");
  return re;
}

// The whole string must be a number: from_chars has to stop at its end, otherwise the result is
// zero. "1.2.3", which the pattern [\d.]+ accepts, therefore gives 0, and so does a value too
// large for T.
template <class T>
T Number(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return T{};
  return v;
}

// Two numbers from one match. They are not a start and an end for every pattern, so check the
// order of the groups before using the fields.
struct Span {
  double start;
  double end;
};

// Every match of a two-group pattern, in order.
std::vector<Span> Pairs(std::string_view text, const RE2& re) {
  std::vector<Span> out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece a, b;
  // Each match moves `input` past itself, which ends the loop. The groups point into `text` and
  // are converted at once.
  while (RE2::FindAndConsume(&input, re, &a, &b)) {
    out.push_back({Number<double>(std::string_view(a.data(), a.size())),
                   Number<double>(std::string_view(b.data(), b.size()))});
  }
  return out;
}

std::vector<double> Singles(std::string_view text, const RE2& re) {
  std::vector<double> out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece a;
  while (RE2::FindAndConsume(&input, re, &a)) {
    out.push_back(Number<double>(std::string_view(a.data(), a.size())));
  }
  return out;
}

}  // namespace

int Median(std::vector<int>& values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

Args CropSampleArgs(const std::string& path, double at) {
  // Placed before the input, -ss seeks in the file; the -t added after the input limits what is
  // written.
  Args args = {"-hide_banner", "-nostdin", "-ss", Ff(at)};
  AppendInput(args, Input::kVideo, path);
  args.insert(args.end(), {"-t", "2", "-vf", "bbox=min_val=24", "-an", "-f", "null", "-"});
  return args;
}

std::optional<Rect> ParseCropSample(std::string_view err) {
  std::vector<int> xs, ys, rights, bottoms;
  re2::StringPiece input(err.data(), err.size());
  re2::StringPiece w, h, x, y;
  while (RE2::FindAndConsume(&input, CropBox(), &w, &h, &x, &y)) {
    auto n = [](re2::StringPiece p) { return Number<int>(std::string_view(p.data(), p.size())); };
    xs.push_back(n(x));
    ys.push_back(n(y));
    // Edges are collected, not sizes, so that each side of the box gets its own median and one odd
    // frame cannot shift the result.
    rights.push_back(n(x) + n(w));
    bottoms.push_back(n(y) + n(h));
  }
  if (xs.empty()) return std::nullopt;
  Rect r;
  // Clearing the lowest bit rounds down to even. The size is taken from the rounded origin: for
  // crop=1917:801:1:139, x is 0 and y 138, so w = 1918 - 0 and h = 940 - 138 = 802.
  r.x = Median(xs) & ~1;
  r.y = Median(ys) & ~1;
  r.w = (Median(rights) - r.x) & ~1;
  r.h = (Median(bottoms) - r.y) & ~1;
  if (r.w <= 16 || r.h <= 16) return std::nullopt;
  return r;
}

Result<Rect> CropDetect(const Tools& tools, std::stop_token stop, const std::string& path,
                        int width, int height, double duration) {
  std::array<std::optional<Rect>, 3> found;  // slot i written only by sample i
  auto sample = [&](int i, double fraction) {
    // The run's own status does not matter: whatever it printed is parsed.
    RunResult r = tools.Run(stop, tools.ffmpeg_bin(),
                            CropSampleArgs(path, std::max(0.0, duration * fraction)));
    found[i] = ParseCropSample(r.err);
  };
  {
    // The jthreads join at the closing brace, so `found` is complete before it is read. The third
    // sample runs on the calling thread.
    std::jthread a(sample, 0, 0.2);
    std::jthread b(sample, 1, 0.5);
    sample(2, 0.8);
  }
  // Must come before the fallback below, or a cancelled call could return the whole frame as its
  // answer.
  ZV_TRY(CheckStop(stop));
  std::optional<Rect> all;
  for (const auto& r : found) {
    if (!r) continue;
    if (!all) {
      all = r;
      continue;
    }
    // Both far edges are computed before x and y change. Merging x 0, w 100 with x 10, w 120 gives
    // right 130, x 0 and w 130.
    int right = std::max(all->x + all->w, r->x + r->w);
    int bottom = std::max(all->y + all->h, r->y + r->h);
    all->x = std::min(all->x, r->x);
    all->y = std::min(all->y, r->y);
    all->w = right - all->x;
    all->h = bottom - all->y;
  }
  if (!all) return Rect{0, 0, width, height};
  return *all;
}

double IntroWindow(double duration) { return std::min(120.0, duration * 0.5); }

Args IntroArgs(const std::string& path, Audio audio, double window) {
  // As an input option, -t stops the reading at the end of the window.
  Args args = {"-hide_banner", "-nostdin", "-t", Ff(window)};
  AppendInput(args, Input::kVideo, path);
  args.insert(args.end(), {"-vf", "blackdetect=d=0.2:pix_th=0.10,scdet=threshold=12"});
  if (audio == Audio::kPresent) {
    args.insert(args.end(), {"-af", "silencedetect=noise=-45dB:d=0.4"});
  } else {
    args.push_back("-an");
  }
  args.insert(args.end(), {"-f", "null", "-"});
  return args;
}

// A black span scores 2, or 4 with a silence around it, and a cut near its end adds 1. A silence
// scores 1, or 2 on a cut. The best single candidate wins; scores are not summed over candidates.
IntroResult ScoreIntro(std::string_view err, double window) {
  std::vector<Span> blacks = Pairs(err, BlackSpan());
  std::vector<double> silence_starts = Singles(err, SilenceStart());
  std::vector<Span> silence_ends = Pairs(err, SilenceEnd());  // (end, length)
  std::vector<Span> silences;
  for (size_t k = 0; k < silence_ends.size(); ++k) {
    double end = silence_ends[k].start;
    // Starts and ends are paired by position. An end with no start left uses its printed length:
    // end 12 and length 2 give start 10.
    double start = k < silence_starts.size() ? silence_starts[k] : end - silence_ends[k].end;
    silences.push_back({start, end});
  }
  std::vector<double> cuts;
  // The pattern captures the score first and the time second, so `end` holds the time.
  for (const Span& s : Pairs(err, SceneCut())) cuts.push_back(s.end);

  auto cut_near = [&cuts](double t) -> std::optional<double> {
    // Takes the first cut in printed order within 0.6 s.
    for (double c : cuts) {
      if (std::abs(c - t) <= 0.6) return c;
    }
    return std::nullopt;
  };
  int best_score = 0;
  double best_time = 0;
  auto consider = [&](int score, double t) {
    if (t < 2 || t > window - 0.5) return;
    // On equal scores the earlier time wins, whatever the order of the calls.
    if (score > best_score || (score == best_score && t < best_time)) {
      best_score = score;
      best_time = t;
    }
  };
  for (const Span& b : blacks) {
    bool with_silence = std::any_of(silences.begin(), silences.end(), [&b](const Span& s) {
      // Overlap test with half a second of slack on both sides.
      return s.start <= b.end + 0.5 && s.end >= b.start - 0.5;
    });
    int score = with_silence ? 4 : 2;
    if (auto c = cut_near(b.end)) {
      consider(score + 1, *c);
    } else {
      consider(score, b.end);
    }
  }
  for (const Span& s : silences) {
    // The filter reports silences from 0.4 s; those under 0.6 s can only support a black span.
    if (s.end - s.start < 0.6) continue;
    if (auto c = cut_near(s.end)) {
      consider(2, *c);
    } else {
      consider(1, s.end);
    }
  }
  // A silence without a cut scores 1 and is not enough.
  if (best_score >= 2) {
    double end = std::round(best_time * 100) / 100;
    return {end, fmt::format("intro ends at {:.2f}s (confidence {})", end, best_score)};
  }
  return {std::nullopt, fmt::format("no intro found ({} black, {} silent, {} cuts)", blacks.size(),
                                    silences.size(), cuts.size())};
}

Result<IntroResult> DetectIntro(const Tools& tools, std::stop_token stop, const std::string& path,
                                Audio audio, double duration) {
  double window = IntroWindow(duration);
  // True for videos shorter than 8 s; ffmpeg is not started for them.
  if (window < 4) return IntroResult{std::nullopt, "video too short"};
  RunResult r = tools.Run(stop, tools.ffmpeg_bin(), IntroArgs(path, audio, window));
  ZV_TRY(CheckStop(stop));
  if (!r.status && r.err.empty()) return Fail(std::move(r.status).error());
  return ScoreIntro(r.err, window);
}

}  // namespace zv::media
