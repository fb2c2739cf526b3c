// How an input file is handed to ffmpeg or ffprobe.
//
// Video files and user-supplied pictures come from outside: a file named ".mp4" may really be an
// HLS or other playlist that makes ffmpeg open further files of this machine. Such inputs are
// opened with "-format_whitelist", limited to the containers of the accepted video extensions
// (or to still-picture formats). Files the toolkit wrote itself (poster stills, sprite frames)
// are read with ffmpeg's own choice.
#pragma once

#include <string>
#include <string_view>

#include "media/tools.h"

namespace zv::media {

enum class Input {
  kVideo,     // a video file from the library or an import: containers of the video extensions
  kImage,     // a picture from the user: JPEG, PNG or WebP only
  kInternal,  // a file this toolkit wrote: no restriction
};

// The demuxers that .mp4 .m4v .mov .3gp .f4v (mov), .mkv .webm (matroska), .avi .divx (avi),
// .wmv .asf (asf), .flv (flv), .mpg .mpeg .vob (mpeg, or mpegvideo for a bare stream),
// .ts .m2ts .mts (mpegts) and .ogv (ogg) need.
inline constexpr std::string_view kVideoDemuxers = "mov,matroska,avi,asf,flv,mpeg,mpegvideo,mpegts,ogg";
inline constexpr std::string_view kImageDemuxers = "image2,jpeg_pipe,png_pipe,webp_pipe";

// The demuxer restriction for `input` ({"-format_whitelist", list}, or nothing), to be placed
// among the input options, before "-i" (or before the path for ffprobe).
Args InputRestriction(Input input);

// Appends the restriction and then "-i", path.
void AppendInput(Args& args, Input input, const std::string& path);

}  // namespace zv::media
