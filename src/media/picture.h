// The filters that turn a stream's decoded frames into the picture a viewer expects: whole
// frames from interlaced fields, square pixels from anamorphic ones and, for stills, SDR
// colours from HDR ones. An SDR progressive square-pixel stream needs none of them, and gets
// none: its command lines stay as they were.
#pragma once

#include <string>

#include "media/probe.h"
#include "media/tools.h"

namespace zv::media {

// How HDR frames become SDR (BT.709) stills.
enum class ToneMap {
  kKeep,     // the frames keep their transfer: a playable file, whose tags the browser follows
  kZscale,   // zimg's linearisation, then ffmpeg's tonemap: the faithful one
  kTonemap,  // ffmpeg builds without zimg: a matrix-correct conversion with a saturation lift
};

// kZscale when the installed ffmpeg has the zscale filter, else kTonemap.
ToneMap StillToneMap(const Tools& tools);

// The filters for `video` (none for a null one), joined by commas and without a trailing
// comma; "" when the frames are fine as they are. Deinterlacing keeps the frame rate and takes
// the field order from the stream; square pixels keep the height and stretch the width.
std::string PictureFilter(const VideoStream* video, ToneMap tone_map);

// `picture` and `rest` joined by a comma, either of them possibly empty.
std::string Chain(const std::string& picture, const std::string& rest);

// The picture filters of the file at `path` for stills: "" when it cannot be probed, so that a
// still is still tried as before.
std::string StillFilterOf(const Tools& tools, std::stop_token stop, const std::string& path);

}  // namespace zv::media
