// GET /media/{id}/{file} and GET /media/{id}/download: the files of a video's folder, with
// byte ranges so that players can seek, and downloads under the video's title.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/router.h"
#include "api/server.h"
#include "http/content.h"

namespace zv::store {
class Store;
}

namespace zv::api {

// Content opened for serving.
struct OpenedContent {
  std::shared_ptr<http::ContentSource> source;
  std::chrono::system_clock::time_point modified;
  bool encrypted = false;  // never cached by the browser
};

// EncryptedOpener (server.h) opens the encrypted companion (`plain_path` + ".zvenc") of a file
// that is not there in the clear, decrypting as it is read. kNotFound: no companion;
// kLocked: the video's key is locked; anything else: the companion cannot be
// read. This is where the vault plugs in; without it only plain files are served.

struct MediaOptions {
  std::string videos_dir;
  bool desktop = false;
  VideoLookup lookup;
  EncryptedOpener open_encrypted;
};

std::vector<Route> MediaRoutes(MediaOptions options);

// The video lookup over the catalogue. `store` must outlive it.
VideoLookup CatalogueLookup(store::Store& store);

// The names a media URL may ask for: the playable video, poster, sprite, preview, the three
// thumbnails and "chapter_<int64>.webp". Nothing else of a video folder is reachable.
bool AllowedMedia(std::string_view name);
// 6 to 32 ASCII letters, digits, "-" or "_".
bool ValidVideoId(std::string_view id);
// The title without control characters and / \ : * ? " < > |; the id when nothing is left.
std::string DownloadBase(std::string_view title, std::string_view id);
// Printable ASCII except " / \ stays; every other character (one per code point) becomes "_".
std::string AsciiName(std::string_view name);
// "attachment; filename=\"<AsciiName>\"; filename*=UTF-8''<percent-encoded UTF-8>".
std::string ContentDisposition(std::string_view name);

}  // namespace zv::api
