#include "api/media.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <variant>

#include "api/errors.h"
#include "api/json.h"
#include "base/file.h"
#include "http/serve_content.h"
#include "library/names.h"
#include "store/store.h"

namespace zv::api {
namespace {

std::string_view MediaType(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".mp4") return "video/mp4";
  if (ext == ".jpg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".vtt") return "text/vtt; charset=utf-8";
  if (ext == ".mov") return "video/quicktime";
  if (ext == ".mkv") return "video/x-matroska";
  if (ext == ".webm") return "video/webm";
  if (ext == ".avi") return "video/x-msvideo";
  return {};
}

// What the catalogue says of the video's files.
enum class Stored { kPlain, kEncrypted };

// kForever only for a URL whose version changes whenever the file's bytes do.
enum class Caching { kRevalidate, kForever };

// The video's pictures carry per-video version counters that only grow. A chapter picture's
// number is a row id the catalogue may hand out again, so it is always revalidated. Video files
// are left out: a browser makes concurrent range requests for them, and on a cacheable URL
// those queue behind one another on its cache entry, while revalidating one costs a 304.
Caching CachingFor(const http::Request& req, std::string_view file) {
  namespace names = library::names;
  // A subtitle file's name changes with its content.
  if (names::IsSubtitle(file)) return Caching::kForever;
  if (req.Query("v").empty() || file.starts_with(names::kChapterPrefix)) {
    return Caching::kRevalidate;
  }
  return MediaType(file).starts_with("image/") ? Caching::kForever : Caching::kRevalidate;
}

std::string_view CacheControl(const MediaOptions& opt, bool encrypted, Caching caching) {
  if (opt.desktop || encrypted) return "no-store";
  // private: with the lock on, a shared cache must not hand the library to anyone else.
  return caching == Caching::kForever ? "private, max-age=31536000, immutable"
                                      : "private, no-cache";
}

// Damage in an encrypted file shows only when its chunk is read. Reading the body's first byte
// before the status goes out lets damage there be answered; found later, it can only cut the
// body short. The reader keeps the chunk, so the body's own first read decrypts nothing again.
bool FirstByteReadable(const http::Response& r, http::ContentSource& source) {
  const auto* body = std::get_if<http::ContentBody>(&r.body);
  if (body == nullptr || body->parts.empty() || body->parts[0].length <= 0) return true;
  char first;
  auto n = source.ReadAt(std::span<char>(&first, 1), body->parts[0].offset);
  return n && *n == 1;
}

// Media answers are plain text: a missing file and a locked video as the error table says,
// anything else (damage, a failed read) as a file that cannot be read.
http::Response MediaRefusal(const Error& e) {
  switch (StatusFor(e)) {
    case 404:
      return http::Response::NotFound();
    case 423:
      return http::Response::Text(423, "locked");
    default:
      return http::Response::Text(500, "unreadable");
  }
}

http::Response ServeFile(const MediaOptions& opt, const http::Request& req, std::string_view id,
                         const std::string& path, std::string_view download_name,
                         Stored stored, Caching caching = Caching::kRevalidate) {
  OpenedContent content;
  // A plain file beside an encrypted video's companions is a leftover and is never served.
  Result<std::shared_ptr<http::FileContent>> plain = Fail(Error::NotFound());
  if (stored == Stored::kPlain) plain = http::FileContent::Open(path);
  if (plain) {
    content.modified = (*plain)->modified();
    content.source = std::move(*plain);
  } else {
    // The encrypted companion needs the vault and reads its header: on a worker.
    if (req.network_thread) return http::Response::Defer();
    if (!opt.open_encrypted) return http::Response::NotFound();
    auto enc = opt.open_encrypted(id, path);
    if (!enc) return MediaRefusal(enc.error());
    content = std::move(*enc);
    content.encrypted = true;
  }
  http::Response r;
  if (auto type = MediaType(BaseName(path)); !type.empty()) r.headers.Set("Content-Type", type);
  r.headers.Set("Cache-Control", CacheControl(opt, content.encrypted, caching));
  if (!download_name.empty()) {
    r.headers.Set("Content-Disposition", ContentDisposition(download_name));
  }
  std::shared_ptr<http::ContentSource> source = content.source;
  r = http::ServeContent(req, std::move(content.source), content.modified, std::move(r));
  if (content.encrypted && !FirstByteReadable(r, *source)) {
    return http::Response::Text(500, "unreadable");
  }
  return r;
}

// How the catalogue stores the video; kNotFound without a row. Without a lookup every video
// counts as plain.
Result<Stored> StoredAs(const MediaOptions& opt, std::string_view id) {
  if (!opt.lookup) return Stored::kPlain;
  const DownloadInfo video = ZV_TRY(opt.lookup(id));
  return video.encrypted ? Stored::kEncrypted : Stored::kPlain;
}

}  // namespace

bool ValidVideoId(std::string_view id) {
  if (id.size() < 6 || id.size() > 32) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool AllowedMedia(std::string_view name) {
  namespace names = library::names;
  for (auto f : {names::kVideo, names::kPoster, names::kSprite, names::kPreview}) {
    if (name == f) return true;
  }
  for (int w : names::kThumbWidths) {
    if (name == names::Thumb(w)) return true;
  }
  if (names::IsSubtitle(name)) return true;
  if (!name.starts_with(names::kChapterPrefix) || !name.ends_with(".webp")) return false;
  const size_t prefix = names::kChapterPrefix.size();
  return ParseInt64(name.substr(prefix, name.size() - prefix - 5)).has_value();
}

std::string DownloadBase(std::string_view title, std::string_view id) {
  std::string out;
  for (char c : title) {
    if (static_cast<unsigned char>(c) < 32) continue;
    if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) continue;
    out.push_back(c);
  }
  return out.empty() ? std::string(id) : out;
}

std::string AsciiName(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out.push_back(c >= 32 && c <= 126 && c != '"' && c != '/' && c != '\\'
                        ? static_cast<char>(c)
                        : '_');
      ++i;
      continue;
    }
    // One underscore per character: skip a whole well-formed UTF-8 sequence, or one bad byte.
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
    if (c >= 0xF5) len = 1;
    bool ok = len > 1 && i + len <= name.size();
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    }
    out.push_back('_');
    i += ok ? len : 1;
  }
  return out;
}

std::string ContentDisposition(std::string_view name) {
  return "attachment; filename=\"" + AsciiName(name) +
         "\"; filename*=UTF-8''" + http::PercentEncodeSegment(name);
}

VideoLookup CatalogueLookup(store::Store& store) {
  return [&store](std::string_view id) -> Result<DownloadInfo> {
    auto video = ZV_TRY(store.GetVideo(std::stop_token(), id));
    return DownloadInfo{video.title, video.original_ext, video.encrypted};
  };
}

std::vector<Route> MediaRoutes(MediaOptions options) {
  auto opt = std::make_shared<const MediaOptions>(std::move(options));
  Endpoint media = [opt](const http::Request& req, std::stop_token) -> Result<http::Response> {
    std::string_view id = req.Param("id"), file = req.Param("file");
    if (opt->videos_dir.empty() || !ValidVideoId(id) || !AllowedMedia(file)) {
      return http::Response::NotFound();
    }
    auto stored = StoredAs(*opt, id);
    if (!stored) {
      if (stored.error().Is(ErrorKind::kNotFound)) return http::Response::NotFound();
      return Fail(std::move(stored).error());
    }
    std::string path = JoinPath(JoinPath(opt->videos_dir, id), file);
    return ServeFile(*opt, req, id, path, {}, *stored, CachingFor(req, file));
  };
  Endpoint download = [opt](const http::Request& req, std::stop_token) -> Result<http::Response> {
    std::string_view id = req.Param("id");
    if (opt->videos_dir.empty() || !ValidVideoId(id) || !opt->lookup) {
      return http::Response::NotFound();
    }
    auto video = opt->lookup(id);
    if (!video) return http::Response::NotFound();
    const Stored stored = video->encrypted ? Stored::kEncrypted : Stored::kPlain;
    std::string base = DownloadBase(video->title, id);
    std::string dir = JoinPath(opt->videos_dir, id);
    if (req.Query("original") == "1") {
      const std::string& ext = video->original_ext;
      // The extension names a file beside video.mp4; anything but letters and digits is not
      // one we wrote.
      bool plain = !ext.empty() && std::all_of(ext.begin(), ext.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
      });
      if (!plain) return http::Response::NotFound();
      return ServeFile(*opt, req, id, JoinPath(dir, library::names::Original(ext)),
                       base + " (original)." + ext, stored);
    }
    return ServeFile(*opt, req, id, JoinPath(dir, library::names::kVideo), base + ".mp4",
                     stored);
  };
  return {{"GET /media/{id}/download", Access::kSession, std::move(download)},
          {"GET /media/{id}/{file}", Access::kSession, std::move(media), Reach::kAnyListener,
           Work::kQuickRead},
          // Every other path below /media/ is refused like the files are, then not found.
          {"/media/", Access::kSession,
           [](const http::Request&, std::stop_token) -> Result<http::Response> {
             return http::Response::NotFound();
           },
           Reach::kAnyListener, Work::kQuick}};
}

}  // namespace zv::api
