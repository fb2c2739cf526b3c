/*
 * Turns ffprobe's JSON report into a Probe and decides from it how little work makes the file
 * playable in a browser. ProbeFile runs ffprobe and hands its output to ParseProbeReport, which
 * takes at most one video and one audio stream and reads missing values as empty or 0. Decide
 * works on that Probe and opens the file itself only for its last question, the box order that
 * IsFastStart finds. ReadableEnd stands apart: it runs ffprobe to list packets, and EndsEarly
 * weighs such an end against a promised length.
 */
#include "media/probe.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "media/input.h"

namespace zv::media {
namespace {

using nlohmann::json;

void Append(Args& to, const Args& from) { to.insert(to.end(), from.begin(), from.end()); }

// ffprobe writes most numbers as strings; a missing or unreadable value reads as 0.
template <class T>
T ParseNumber(std::string_view s) {
  // from_chars has to consume the whole text, so "12.5" gives 12.5 as a double but 0 as an int,
  // and "N/A" gives 0. Callers cannot tell a real 0 from an unreadable value and treat 0 as "not
  // known".
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return T{};
  return v;
}

std::string StringAt(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

int64_t IntAt(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return 0;
  return it->get<int64_t>();
}

// The sign is kept, so a quarter turn may come as 90 or -90. When several side data entries carry
// a rotation the last one counts; entries without one leave the value alone.
int RotationOf(const json& stream) {
  int rotation = 0;
  if (auto tags = stream.find("tags"); tags != stream.end() && tags->is_object()) {
    if (auto rotate = tags->find("rotate"); rotate != tags->end() && rotate->is_string()) {
      rotation = ParseNumber<int>(rotate->get<std::string>());
    }
  }
  // The display matrix in the side data is what players follow; it wins over the old tag.
  if (auto list = stream.find("side_data_list"); list != stream.end() && list->is_array()) {
    for (const json& entry : *list) {
      if (!entry.is_object()) continue;
      auto r = entry.find("rotation");
      if (r != entry.end() && r->is_number()) rotation = static_cast<int>(r->get<double>());
    }
  }
  return rotation;
}

VideoStream VideoOf(const json& s) {
  VideoStream v;
  v.codec = StringAt(s, "codec_name");
  v.profile = StringAt(s, "profile");
  v.pix_fmt = StringAt(s, "pix_fmt");
  v.width = static_cast<int>(IntAt(s, "width"));
  v.height = static_cast<int>(IntAt(s, "height"));
  v.fps = ParseRate(StringAt(s, "avg_frame_rate"));
  if (v.fps == 0) v.fps = ParseRate(StringAt(s, "r_frame_rate"));
  v.bit_depth = ParseNumber<int>(StringAt(s, "bits_per_raw_sample"));
  if (v.bit_depth == 0 && (v.pix_fmt.find("10") != std::string::npos ||
                           v.pix_fmt.find("12") != std::string::npos)) {
    v.bit_depth = 10;  // only marks "more than 8 bits"
  }
  v.duration = ParseNumber<double>(StringAt(s, "duration"));
  v.field_order = StringAt(s, "field_order");
  if (v.field_order == "unknown") v.field_order.clear();
  v.color_transfer = StringAt(s, "color_transfer");
  v.color_primaries = StringAt(s, "color_primaries");
  v.color_space = StringAt(s, "color_space");
  // "64:45" for a 16:9 PAL picture stored 720 wide; "0:1" or "N/A" when the file does not say.
  std::string sar = StringAt(s, "sample_aspect_ratio");
  // Works on the stored width and so has to come before the rotation swap below. For 720 and
  // "64:45": 720 × 64 / 45 / 2 = 512, doubled to 1024. Halving before the rounding is what keeps
  // the result even. "1:1" and "0:1" change nothing and leave the 1:1 default.
  if (size_t colon = sar.find(':'); colon != std::string::npos) {
    int num = ParseNumber<int>(std::string_view(sar).substr(0, colon));
    int den = ParseNumber<int>(std::string_view(sar).substr(colon + 1));
    if (num > 0 && den > 0 && num != den) {
      v.sar_num = num;
      v.sar_den = den;
      // What players show: the stored width stretched by the pixel shape, kept even.
      v.width = std::max(2, 2 * static_cast<int>(std::lround(
                                    static_cast<double>(v.width) * num / den / 2)));
    }
  }
  v.rotation = RotationOf(s);
  // 90, -90 and 270 all give 90 here, so a stored 1920x1080 becomes 1080x1920; 0 and 180 keep the
  // order.
  if (std::abs(v.rotation) % 180 == 90) std::swap(v.width, v.height);
  return v;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

SubtitleStream SubtitleStreamOf(const json& s) {
  SubtitleStream out;
  out.index = static_cast<int>(IntAt(s, "index"));
  out.codec = StringAt(s, "codec_name");
  if (auto tags = s.find("tags"); tags != s.end() && tags->is_object()) {
    out.language = StringAt(*tags, "language");
    if (out.language == "und") out.language.clear();
    out.title = StringAt(*tags, "title");
  }
  if (auto d = s.find("disposition"); d != s.end() && d->is_object()) {
    out.is_default = IntAt(*d, "default") == 1;
    out.forced = IntAt(*d, "forced") == 1;
  }
  return out;
}

}  // namespace

bool SubtitleStream::Text() const {
  return codec == "subrip" || codec == "mov_text" || codec == "ass" || codec == "ssa" ||
         codec == "webvtt" || codec == "text";
}

// Limits the demuxers ffprobe may pick, so that a playlist under a video name is refused instead
// of followed.
Args ProbeArgs(const std::string& path) {
  Args args = {"-v", "error", "-print_format", "json", "-show_format", "-show_streams"};
  Args restriction = InputRestriction(Input::kVideo);
  args.insert(args.end(), restriction.begin(), restriction.end());
  args.push_back(path);
  return args;
}

Result<Probe> ProbeFile(const Tools& tools, std::stop_token stop, const std::string& path) {
  RunResult r = tools.Run(std::move(stop), tools.ffprobe_bin(), ProbeArgs(path));
  if (!r.status) {
    return Fail(Error(ErrorKind::kInternal, "ffprobe: " + LastLine(r.err, &r.status.error())));
  }
  return ParseProbeReport(r.out, path);
}

Result<Probe> ParseProbeReport(std::string_view text, const std::string& path) {
  json report;
  try {
    report = json::parse(text);
  } catch (const json::exception& e) {
    return Fail(Error(ErrorKind::kInternal, std::string("ffprobe json: ") + e.what()));
  }
  if (!report.is_object()) return Fail(Error::Internal("ffprobe json: not an object"));
  Probe p;
  if (auto format = report.find("format"); format != report.end() && format->is_object()) {
    p.format_name = StringAt(*format, "format_name");
    p.duration = ParseNumber<double>(StringAt(*format, "duration"));
    p.size = ParseNumber<int64_t>(StringAt(*format, "size"));
    p.bitrate = ParseNumber<int64_t>(StringAt(*format, "bit_rate"));
  }
  if (auto streams = report.find("streams"); streams != report.end() && streams->is_array()) {
    for (const json& s : *streams) {
      if (!s.is_object()) continue;
      std::string type = StringAt(s, "codec_type");
      if (type == "audio" && p.audio) {
        ++p.more_audio;
      } else if (type == "subtitle") {
        ++p.subtitles;
        p.subtitle_streams.push_back(SubtitleStreamOf(s));
      } else if (type == "attachment") {
        ++p.attachments;
      } else if (type == "audio" && !p.audio) {
        p.audio = AudioStream{StringAt(s, "codec_name"), static_cast<int>(IntAt(s, "channels"))};
      } else if (type == "video" && !p.video) {
        int64_t attached = 0;
        if (auto d = s.find("disposition"); d != s.end() && d->is_object()) {
          attached = IntAt(*d, "attached_pic");
        }
        // Skipping leaves p.video empty, so a real picture later in the list can still be taken. A
        // music file with only a cover ends without video.
        if (attached == 1 || IntAt(s, "width") == 0) continue;  // cover art, or no picture
        p.video = VideoOf(s);
        // The container's duration wins; the stream's fills in when that was missing or
        // unreadable, such as "N/A".
        if (p.duration == 0) p.duration = ParseNumber<double>(StringAt(s, "duration"));
      }
    }
  }
  if (p.size == 0) {
    if (auto st = StatPath(path)) p.size = st->st_size;
  }
  return p;
}

double ParseRate(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return ParseNumber<double>(text);
  double num = ParseNumber<double>(text.substr(0, slash));
  double den = ParseNumber<double>(text.substr(slash + 1));
  // Catches "0/0" and also an unreadable divisor, which has become 0; dividing would give NaN or
  // infinity.
  if (den == 0) return 0;
  // 30000 / 1001 = 29.97003, times 1000 rounds to 29970, which gives 29.97. A text without a slash
  // is returned unrounded.
  return std::round(num / den * 1000) / 1000;
}

bool Probe::VideoCompatible() const {
  if (!video || video->codec != "h264") return false;
  if (video->pix_fmt != "yuv420p" && video->pix_fmt != "yuvj420p") return false;
  // A depth of 0 means unknown and passes, so the profile check below still has to catch "High
  // 10".
  if (video->bit_depth > 8) return false;
  std::string profile = Lower(video->profile);
  for (std::string_view bad : {"10", "4:2:2", "4:4:4"}) {
    if (profile.find(bad) != std::string::npos) return false;
  }
  return true;
}

bool VideoStream::Interlaced() const {
  return field_order == "tt" || field_order == "bb" || field_order == "tb" || field_order == "bt";
}

bool Probe::AudioCompatible() const {
  return !audio || audio->codec == "aac" || audio->codec == "mp3";
}

std::string_view ActionName(Action action) {
  switch (action) {
    case Action::kNone:
      return "none";
    case Action::kRemux:
      return "remux";
    case Action::kAudio:
      return "audio";
    case Action::kTranscode:
      return "transcode";
  }
  return "";
}

// Returns at the first match, from the most work to the least, since re-encoding the video deals
// with the audio as well. An HEVC file with Opus sound is thus reported for its video alone.
Decision Decide(const Probe& probe, const std::string& path) {
  if (!probe.VideoCompatible()) {
    const VideoStream empty;
    const VideoStream& v = probe.video ? *probe.video : empty;
    return {Action::kTranscode,
            fmt::format("video {} {} {} not browser-safe", v.codec, v.profile, v.pix_fmt)};
  }
  if (probe.video && probe.video->Interlaced()) {
    // Browsers show interlaced H.264 as it is stored: combed.
    return {Action::kTranscode, "video interlaced (" + probe.video->field_order + ")"};
  }
  if (probe.audio && !probe.AudioCompatible()) {
    return {Action::kAudio, "audio " + probe.audio->codec + " not browser-safe"};
  }
  std::string ext;
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    ext = Lower(std::string_view(path).substr(dot));
  }
  // Name and probed format must both say MP4. A Matroska file named .mp4 goes on to the remux
  // below, and so does an MP4 named .mov.
  if ((ext == ".mp4" || ext == ".m4v") && probe.format_name.find("mp4") != std::string::npos) {
    auto fast = IsFastStart(path);
    // A box walk that fails never stops an import: the file is kept as it is.
    if (!fast || *fast) return {Action::kNone, "already browser-safe"};
    return {Action::kRemux, "moov atom at end (no faststart)"};
  }
  return {Action::kRemux, "container " + ext};
}

Result<double> ReadableEnd(const Tools& tools, std::stop_token stop, const std::string& path,
                           double from) {
  Args args = {"-v", "error", "-select_streams", "v:0", "-show_entries",
               "packet=pts_time,duration_time", "-of", "csv=p=0"};
  // Nothing after the percent sign leaves the interval open, so ffprobe reads from there to the
  // end of the file.
  if (from > 0) Append(args, {"-read_intervals", Ff(from) + "%"});
  Args restriction = InputRestriction(Input::kVideo);
  Append(args, restriction);
  args.push_back(path);
  RunResult r = tools.Run(std::move(stop), tools.ffprobe_bin(), args);
  // A cut file makes ffprobe complain at its end, yet what it listed before stands.
  if (!r.status && r.status.error().Is(ErrorKind::kCancelled)) return Fail(std::move(r.status).error());
  // A cancelled run has already returned, as its partial list would look like an early end. Other
  // failures are errors only when no output came at all.
  if (!r.status && r.out.empty()) {
    return Fail(Error(ErrorKind::kInternal, "ffprobe: " + LastLine(r.err, &r.status.error())));
  }
  // Packets come in file order, which with B-frames is not display order, so the largest sum
  // counts and not the last. "4.92,0.04" followed by "4.80,0.04" gives 4.96.
  double end = 0;
  std::string_view out = r.out;
  while (!out.empty()) {
    size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
    size_t comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    double pts = ParseNumber<double>(line.substr(0, comma));
    double length = ParseNumber<double>(line.substr(comma + 1));
    end = std::max(end, pts + length);
  }
  return end;
}

bool EndsEarly(double readable, double promised) {
  // The slack is 1 s up to 50 s of promised length and 2 % beyond: 6 s is early below 5, 100 s
  // below 98. A readable end of 0 gives false, as nothing is known then.
  return readable > 0 && readable < promised - std::max(1.0, 0.02 * promised);
}

// Goes from header to header without reading box contents. Each header is a big-endian 32-bit
// size, which counts the header too, and a four-letter type.
Result<bool> IsFastStart(const std::string& path) {
  File f = ZV_TRY(File::Open(path, O_RDONLY));
  auto read_exact = [&f](std::span<char> buf, int64_t at) -> Result<bool> {
    size_t got = 0;
    while (got < buf.size()) {
      size_t n = ZV_TRY(f.ReadAt(buf.subspan(got), at + static_cast<int64_t>(got)));
      if (n == 0) return false;  // end of file
      got += n;
    }
    return true;
  };
  auto be = [](const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
  };
  int64_t offset = 0;
  // Bounds the work on a file of countless tiny boxes; 64 without moov or mdat give false.
  for (int box = 0; box < 64; ++box) {
    std::array<char, 8> header;
    if (!ZV_TRY(read_exact(header, offset))) return false;
    std::string_view type(header.data() + 4, 4);
    if (type == "mdat") return false;
    if (type == "moov") return true;
    int64_t size = static_cast<int64_t>(be(reinterpret_cast<unsigned char*>(header.data()), 4));
    // Size 1 announces a 64-bit size in the eight bytes after the type. It also counts from the
    // start of the box.
    if (size == 1) {
      std::array<char, 8> large;
      if (!ZV_TRY(read_exact(large, offset + 8))) {
        return Fail(Error(ErrorKind::kIo, "read " + path + ": unexpected end of file"));
      }
      size = static_cast<int64_t>(be(reinterpret_cast<unsigned char*>(large.data()), 8));
    } else if (size == 0) {
      return false;  // the box runs to the end of the file
    }
    // A box is at least as long as its header; a size of 2 would make the walk read from the
    // middle of this one. A 64-bit size above INT64_MAX has turned negative in the cast and ends
    // here too.
    if (size < 8) return Fail(Error::Invalid("bad box size"));
    // Compared by subtraction, because offset + size could overflow, which is undefined for signed
    // numbers.
    if (size > INT64_MAX - offset) return false;  // past any file's end
    offset += size;
  }
  return false;
}

}  // namespace zv::media
