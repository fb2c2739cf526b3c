#include "media/picture.h"

namespace zv::media {

ToneMap StillToneMap(const Tools& tools) {
  return tools.HasFilter("zscale") ? ToneMap::kZscale : ToneMap::kTonemap;
}

std::string PictureFilter(const VideoStream* video, ToneMap tone_map) {
  if (!video) return {};
  std::string chain;
  if (video->Interlaced()) {
    // One frame per frame: doubling the rate would double the encode for a small gain.
    chain = Chain(chain, std::string("bwdif=mode=send_frame:deint=all:parity=") +
                             (video->TopFieldFirst() ? "tff" : "bff"));
  }
  if (video->Anamorphic()) chain = Chain(chain, "scale='trunc(iw*sar/2)*2':ih,setsar=1");
  if (video->Hdr()) {
    switch (tone_map) {
      case ToneMap::kKeep:
        break;
      case ToneMap::kZscale:
        chain = Chain(chain,
                      "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
                      "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p");
        break;
      case ToneMap::kTonemap:
        // Without zimg nothing in ffmpeg linearises PQ or HLG. The BT.2020 matrix with a lift
        // of the saturation the wide gamut squeezes (and, for PQ, of the contrast its curve
        // flattens) comes within a few percent of the tone-mapped colourfulness.
        chain = Chain(chain, std::string("scale=in_color_matrix=bt2020:out_color_matrix=bt709,"
                                         "format=yuv420p,") +
                                 (video->color_transfer == "smpte2084"
                                      ? "eq=saturation=2.6:contrast=1.4:gamma=0.85"
                                      : "eq=saturation=1.6:gamma=1.1"));
        break;
    }
  }
  return chain;
}

std::string Chain(const std::string& picture, const std::string& rest) {
  if (picture.empty()) return rest;
  if (rest.empty()) return picture;
  return picture + "," + rest;
}

std::string StillFilterOf(const Tools& tools, std::stop_token stop, const std::string& path) {
  auto probe = ProbeFile(tools, std::move(stop), path);
  if (!probe || !probe->video) return {};
  return PictureFilter(&*probe->video, StillToneMap(tools));
}

}  // namespace zv::media
