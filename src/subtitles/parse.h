// Readers for the subtitle formats people have (SubRip, WebVTT, ASS/SSA), from any bytes at
// all: uploads and files found beside videos come from outside. Pure functions, safe on any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "subtitles/cue.h"

namespace zv::subtitles {

enum class Format { kSubRip, kWebVtt, kAss };

// "srt", "vtt" or "ass" (SSA files are read as ASS).
std::string_view FormatName(Format format);

// The format a file name's extension says (".srt", ".vtt", ".ass", ".ssa", any case).
std::optional<Format> FormatFromName(std::string_view file_name);

// The format `text` is written in: its own header ("WEBVTT", "[Script Info]") wins over the
// `hint` a file name gave, which wins over SubRip, the format without a header.
Format SniffFormat(std::string_view text, std::optional<Format> hint);

// The cues of UTF-8 `text` in `format`, in order of start time. Cues without text or duration
// are left out; markup the player cannot show (fonts, positions, karaoke, drawings) is dropped;
// italic, bold and underline are kept. kInvalid "not a subtitle file: ..." when nothing reads
// as a cue, "subtitle file has more than 100000 cues" beyond kMaxCues.
Result<std::vector<Cue>> ParseCues(std::string_view text, Format format);

// A subtitle file as it arrives: bytes in any of the formats and encodings it may come in.
struct ReadFile {
  std::vector<Cue> cues;
  Format format = Format::kSubRip;
  std::string charset;  // what DecodeText read the bytes as
};

// Checks the size bound, decodes the text, finds the format (`file_name` is a hint only) and
// reads the cues. kInvalid with the reason for anything that is not a usable subtitle file.
Result<ReadFile> ReadSubtitleFile(std::string_view bytes, std::string_view file_name);

}  // namespace zv::subtitles
