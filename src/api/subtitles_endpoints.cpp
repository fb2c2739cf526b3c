/*
 * Handles adding, changing and deleting the subtitle tracks of a video. Each handler loads the
 * video, refuses a locked one before changing anything, applies the change through the store and
 * publishes the video last, so listeners hear of it once it is in place. The label of an encrypted
 * video's track is kept in the sealed record and not in its row, so Update and Delete have two
 * places to keep in step.
 */
#include "api/subtitles_endpoints.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "api/body.h"
#include "api/json.h"
#include "api/vault_endpoints.h"
#include "api/videos.h"
#include "jobs/control.h"
#include "jobs/subtitle_tracks.h"
#include "store/store.h"
#include "subtitles/parse.h"
#include "subtitles/sidecar.h"

namespace zv::api {
namespace {

using http::Request;
using http::Response;

// A language tag as a <track> takes it: "en", "pt-BR", "zh-Hant"; "" for none.
Result<std::string> LanguageTag(std::string_view text) {
  std::string tag = Trimmed(text);
  // An empty tag passes, as all_of holds for no characters, and means that no language was given.
  // "en;x" fails at the semicolon. The unsigned char parameter matters because isalnum is
  // undefined for negative values.
  const bool ok = tag.size() <= 35 && std::all_of(tag.begin(), tag.end(), [](unsigned char c) {
                    return std::isalnum(c) != 0 || c == '-';
                  });
  if (!ok) return Fail(Error::Invalid("language: use a language tag such as \"en\" or \"pt-BR\""));
  return tag;
}

class Subtitles {
 public:
  // Dereferences the store at once, so it must not be null; the other dependencies are checked
  // where they are used.
  explicit Subtitles(SubtitleDeps d) : d_(d), st_(*d.store) {}

  Result<Response> Add(const Request& req, std::stop_token stop) {
    if (d_.library == nullptr || d_.jobs == nullptr) {
      return Fail(Error::Unavailable("the job queue is not available"));
    }
    // No encryption or decryption starts while the files are written: they take the form the
    // video has when it is read below.
    const jobs::FolderHold hold = ZV_TRY(d_.jobs->HoldFolder(req.Param("id")));
    const store::Video v = ZV_TRY(st_.GetVideo(stop, req.Param("id")));
    if (v.locked()) return Fail(Error::Locked("unlock the video to change its subtitles"));
    if (v.status != "ready") return Fail(Error::Conflict("video is not ready yet"));
    const std::string name = req.Query("name");
    std::string language = ZV_TRY(LanguageTag(req.Query("language")));
    std::string label = ZV_TRY(NameText("label", req.Query("label")));
    // A name like "trip.en.forced.srt" says what the query does not.
    subtitles::SidecarTags tags = subtitles::MatchSidecar(name, name.substr(0, name.find('.')))
                                      .value_or(subtitles::SidecarTags{});
    // The query wins over the file name. For "trip.fr.srt" sent without a language, "trip" is
    // taken as the base name and "fr" becomes the language, after the same check as one from the
    // query. The forced flag can come from the name alone.
    if (language.empty()) language = ZV_TRY(LanguageTag(tags.language));
    if (label.empty()) label = tags.label;

    // Read after the checks on the video and the query, so a request refused there does not load
    // the file into memory.
    auto bytes = req.ReadBody(subtitles::kMaxFileBytes);
    if (!bytes) return Fail(Error::Invalid("subtitle file is larger than 10 MiB"));
    const subtitles::ReadFile read = ZV_TRY(subtitles::ReadSubtitleFile(*bytes, name));
    store::SubtitleTrack t = ZV_TRY(jobs::StoreSubtitleTrack(
        st_, *d_.library, stop, v, read, *bytes,
        {.language = language, .label = label, .source = "upload", .forced = tags.forced}));
    PublishVideo(st_, d_.broker, stop, v.id);
    return WriteJSON(req, 201, store::ToJson(t));
  }

  // Fields absent from the body stay unset in the patch. An empty language is a value, not an
  // absence, and is passed on.
  Result<Response> Update(const Request& req, std::stop_token stop) {
    const int64_t track = ZV_TRY(PathInt(req, "track"));
    auto body = ZV_TRY(ReadBodyObject(req));
    store::SubtitlePatch patch;
    std::optional<std::string> label = ZV_TRY(OptString(body, "label"));
    if (auto language = ZV_TRY(OptString(body, "language")))
      patch.language = ZV_TRY(LanguageTag(*language));
    patch.is_default = ZV_TRY(OptBool(body, "default"));
    if (label) label = ZV_TRY(NameText("label", *label));
    const store::Video v = ZV_TRY(st_.GetVideo(stop, req.Param("id")));
    if (v.locked()) return Fail(Error::Locked("unlock the video to change its subtitles"));
    // Called for its error alone: a track that is not this video's ends the request here, before a
    // label for it could enter the sealed record.
    ZV_TRY(st_.GetSubtitleTrack(stop, v.id, track));
    if (v.encrypted && label) {
      // The label lives only in the sealed record.
      ZV_TRY(Reseal(st_, stop, v, [&](store::SealedMeta& m) { m.subtitles[track] = *label; }));
    } else {
      patch.label = label;
    }
    store::SubtitleTrack t = ZV_TRY(st_.UpdateSubtitleTrack(stop, v.id, track, patch));
    // The row carries no label for an encrypted video, so the answer takes it from the request or
    // else from the record. v was read before any reseal, but it is current in the second case,
    // since without a new label nothing was resealed.
    if (v.encrypted) {
      if (label) {
        t.label = *label;
      } else if (auto it = v.meta->subtitles.find(track); it != v.meta->subtitles.end()) {
        t.label = it->second;
      }
    }
    PublishVideo(st_, d_.broker, stop, v.id);
    return WriteJSON(req, 200, store::ToJson(t));
  }

  Result<Response> Delete(const Request& req, std::stop_token stop) {
    const int64_t track = ZV_TRY(PathInt(req, "track"));
    const store::Video v = ZV_TRY(st_.GetVideo(stop, req.Param("id")));
    if (v.locked()) return Fail(Error::Locked("unlock the video to change its subtitles"));
    ZV_TRY(st_.GetSubtitleTrack(stop, v.id, track));
    if (v.encrypted) {
      // The label goes before the row. Stopping in between leaves a track without a label, which
      // Update copes with, and not a label for a track that is gone.
      ZV_TRY(Reseal(st_, stop, v, [&](store::SealedMeta& m) { m.subtitles.erase(track); }));
    }
    const store::SubtitleTrack gone = ZV_TRY(st_.DeleteSubtitleTrack(stop, v.id, track));
    // The row went first: a kill now leaves only files no row names.
    if (d_.library != nullptr) jobs::RemoveSubtitleFiles(*d_.library, gone);
    PublishVideo(st_, d_.broker, stop, v.id);
    return Response::Empty(204);
  }

 private:
  SubtitleDeps d_;
  store::Store& st_;
};

}  // namespace

// The three rows share one Subtitles object through the shared pointer, which keeps it alive after
// this call returns.
std::vector<Route> SubtitleRoutes(SubtitleDeps deps) {
  auto s = std::make_shared<Subtitles>(deps);
  return {
      {"POST /api/videos/{id}/subtitles", Access::kSession, Bind(s, &Subtitles::Add)},
      {"PATCH /api/videos/{id}/subtitles/{track}", Access::kSession, Bind(s, &Subtitles::Update)},
      {"DELETE /api/videos/{id}/subtitles/{track}", Access::kSession, Bind(s, &Subtitles::Delete)},
  };
}

}  // namespace zv::api
