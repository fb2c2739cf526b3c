/*
 * Answers the routes that edit, analyse or annotate a video: edits, clips, posters, chapters and
 * watch reports. A handler typically loads the video, checks its state and the request's values,
 * then writes to the store or hands the work to the job engine; a failed step ends the request
 * with its error. One Processing object serves all the routes and keeps only its dependencies, no
 * state per request. For an encrypted video, chapter titles go into the sealed record and poster
 * pictures reach the disk encrypted, so the video must be unlocked first. Poster handlers take a
 * folder hold before they read the video, so its form can't change under them.
 */
#include "api/processing.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/body.h"
#include "api/json.h"
#include "api/vault_endpoints.h"
#include "api/videos.h"
#include "base/cancel.h"
#include "base/dir.h"
#include "base/file.h"
#include "events/broker.h"
#include "library/library.h"
#include "media/image_header.h"
#include "store/store.h"
#include "vault/encrypted_file.h"
#include "vault/state.h"

namespace zv::api {
namespace {

using ojson = nlohmann::ordered_json;
using http::Request;
using http::Response;

constexpr auto kCropDetectLimit = std::chrono::seconds(30);
// An encrypted video is decrypted first.
constexpr auto kEncryptedCropDetectLimit = std::chrono::seconds(300);
// 13 characters with the dot; RemovePosterImages recognises poster files by this prefix.
constexpr std::string_view kPosterPrefix = "poster-image.";

Error NotReady() { return Error::Conflict("video is not ready yet"); }

// The answer of an endpoint whose operation was not bound at start-up.
Error NoJobEngine() { return Error::Unavailable("the job queue is not available"); }

// NaN makes every ordered comparison false, so a range check such as `t < 0 || t >= duration`
// would let it through. Numbers from a request are tested here first.
bool Finite(double d) { return std::isfinite(d); }

// Runs fn(token) with a token that also stops after `limit`; a run stopped by the limit fails
// with kDeadline.
template <class F>
auto WithTimeLimit(const std::stop_token& parent, std::chrono::milliseconds limit, F&& fn)
    -> std::invoke_result_t<F&, std::stop_token> {
  // fn runs on the calling thread while a second thread waits for the limit. The timer is declared
  // after child and expired, so it is joined before they are destroyed, even when fn throws.
  LinkedStopSource child(parent);
  std::atomic<bool> expired = false;
  std::jthread timer([&](std::stop_token done) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is never true, so the wait ends only by the limit or by a stop, and returns
    // false in both cases; stop_requested tells them apart. A run that finishes in time therefore
    // does not set expired.
    if (!cv.wait_for(lock, done, limit, [] { return false; }) && !done.stop_requested()) {
      // Set before the stop is requested, so the flag is already true when fn fails because of
      // that stop.
      expired = true;
      child.RequestStop();
    }
  });
  auto result = fn(child.token());
  timer.request_stop();
  timer.join();
  // A result that succeeded in spite of the expiry is kept. When the parent stopped the run, fn's
  // own error is returned.
  if (!result && expired) return Fail(Error::Deadline());
  return result;
}

class Processing {
 public:
  // The store is dereferenced here, so it must not be null. library and broker may be null and are
  // checked where they are used.
  explicit Processing(ProcessingDeps d) : d_(d), st_(*d_.store) {}

  Result<Response> Edit(const Request& req, std::stop_token stop) {
    store::Video v = ZV_TRY(st_.GetVideo(stop, req.Param("id")));
    if (v.status != "ready") return Fail(NotReady());
    nlohmann::json body = ZV_TRY(ReadJSONValue(req));
    // The job gets the parameters ValidateEdit returns, not the body as sent.
    nlohmann::json params = ZV_TRY(d_.jobs->ValidateEdit(v, body));
    store::Job job = ZV_TRY(d_.jobs->Enqueue(stop, v.id, "edit", params, jobs::Reason::kUser));
    return WriteJSON(req, 200, store::ToJson(job));
  }

  Result<Response> Revert(const Request& req, std::stop_token stop) {
    store::Video v = ZV_TRY(st_.GetVideo(stop, req.Param("id")));
    if (v.original_ext.empty()) return Fail(Error::Invalid("this video has no original backup"));
    store::Job job = ZV_TRY(d_.jobs->Enqueue(stop, v.id, "revert", nullptr, jobs::Reason::kUser));
    return WriteJSON(req, 200, store::ToJson(job));
  }

  Result<Response> PurgeOriginal(const Request& req, std::stop_token stop) {
    store::Video v = ZV_TRY(st_.GetVideo(stop, req.Param("id")));
    if (auto purged = d_.jobs->PurgeOriginal(stop, v); !purged) {
      // This case is recognised by its message text alone, so the wording here must stay equal to
      // the one the job engine uses, or the answer is no longer a conflict.
      if (purged.error().message() == "video is being processed") {
        return Fail(Error::Conflict("video is being processed"));
      }
      return Fail(std::move(purged).error());
    }
    // v was read before the purge, so the answer is built from a fresh read.
    PublishVideo(st_, d_.broker, stop, v.id);
    return WriteJSON(req, 200, store::ToJson(ZV_TRY(st_.Full(stop, v.id))));
  }

  Result<Response> CropDetect(const Request& req, std::stop_token stop) {
    store::Video v = ZV_TRY(st_.GetVideo(stop, req.Param("id")));
    // Unknown dimensions and duration are passed on as 0.
    const int width = static_cast<int>(v.width.value_or(0));
    const int height = static_cast<int>(v.height.value_or(0));
    const double duration = v.duration.value_or(0);
    if (d_.library == nullptr) return Fail(NoJobEngine());
    // Filled in by the callback for an encrypted video; a failure returns before it is read.
    media::Rect r;
    if (v.encrypted) {
      if (!st_.vault().Key(v.id)) return Fail(Error::Locked("unlock the video first"));
      // One limit covers decryption and detection together. The detection runs inside the inner
      // callback because only there is the decrypted file's path known.
      ZV_TRY(WithTimeLimit(stop, kEncryptedCropDetectLimit, [&](std::stop_token t) -> Result<void> {
        return d_.jobs->WithDecryptedVideo(t, v.id, [&](const std::string& path) -> Result<void> {
          r = ZV_TRY(d_.jobs->CropDetect(t, path, width, height, duration));
          return {};
        });
      }));
    } else {
      const std::string path = d_.library->VideoFile(v.id);
      r = ZV_TRY(WithTimeLimit(stop, kCropDetectLimit, [&](std::stop_token t) {
        return d_.jobs->CropDetect(t, path, width, height, duration);
      }));
    }
    return WriteJSON(req, 200,
                     ojson{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}, {"width", width},
                           {"height", height}});
  }

  Result<Response> Clip(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    // Missing times become 0 and are not judged here; CreateClip gets them as they are.
    const double start = ZV_TRY(OptNumber(body, "start")).value_or(0);
    const double end = ZV_TRY(OptNumber(body, "end")).value_or(0);
    const std::string title = ZV_TRY(OptString(body, "title")).value_or("");
    store::VideoLite clip = ZV_TRY(d_.jobs->CreateClip(stop, req.Param("id"), title, start, end));
    // The broker is optional; without one the clip is still created.
    if (d_.broker) d_.broker->Emit("taxonomy");
    return WriteJSON(req, 201, store::ToJson(clip));
  }

  Result<Response> PosterFromFrame(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    // Kept optional because 0 is a valid choice, the very start, and must differ from a missing
    // value.
    const std::optional<double> at = ZV_TRY(OptNumber(body, "at"));
    const bool reset = ZV_TRY(OptBool(body, "reset")).value_or(false);
    // Old poster images are removed from the folder: not under an encryption listing them.
    const jobs::FolderHold hold = ZV_TRY(d_.jobs->HoldFolder(req.Param("id")));
    store::Video v = ZV_TRY(PosterVideo(stop, req.Param("id")));
    if (!reset) {
      const double duration = v.duration.value_or(0);
      // The time must lie in [0, duration): for a 60 s video 59.9 passes and 60 does not. A video
      // of unknown length has duration 0 here, so any time is refused and only a reset works.
      if (!at || !Finite(*at) || *at < 0 || *at >= duration) {
        return Fail(Error::Invalid("choose a time in the video"));
      }
    }
    std::optional<double> poster_at;
    if (!reset) poster_at = at;
    // Both cases clear poster_file and pass no file to keep, so uploaded poster images are
    // deleted. On a reset poster_at is stored as null too.
    return NewPoster(req, stop, v, {{"poster_at", poster_at}, {"poster_file", nullptr}},
                     std::nullopt);
  }

  Result<Response> PosterUpload(const Request& req, std::stop_token stop) {
    // While the hold lives no encryption or decryption starts: the picture is stored in the
    // form the video has when read below, and stays in the form the video keeps.
    const jobs::FolderHold hold = ZV_TRY(d_.jobs->HoldFolder(req.Param("id")));
    store::Video v = ZV_TRY(PosterVideo(stop, req.Param("id")));
    auto bytes = req.ReadBody(kMaxPosterBytes);
    if (!bytes) return Fail(Error::Invalid("that image is too large (30 MB at most)"));
    // The type is judged from the bytes, not from what the client declares, and it also picks the
    // file extension.
    const std::string_view type = media::SniffImageType(*bytes);
    std::string ext;
    if (type == "image/png") {
      ext = "png";
    } else if (type == "image/jpeg") {
      ext = "jpg";
    } else if (type == "image/webp") {
      ext = "webp";
    } else {
      return Fail(Error::Invalid("use a JPEG, PNG or WebP image"));
    }
    // A PNG or JPEG needs a readable header with both sides at least 16: 16x16 passes, 15x200 is
    // refused.
    if (ext != "webp") {
      auto size = media::ReadImageHeader(*bytes, type);
      if (!size || size->width < 16 || size->height < 16) {
        return Fail(Error::Invalid("that image can't be read"));
      }
    }
    if (d_.library == nullptr) return Fail(NoJobEngine());
    const std::string name = std::string(kPosterPrefix) + ext;
    const std::string target = JoinPath(d_.library->Dir(v.id), name);
    if (v.encrypted) {
      // The picture of an encrypted video never touches the disk in the clear.
      auto key = st_.vault().Key(v.id);
      if (!key) return Fail(Error::Locked("unlock the video to change its poster"));
      // The encrypted bytes go to "poster-image.png.zvenc.part" and are renamed once complete, so
      // the final name doesn't show a half-written file. A failed rename removes the ".part" file.
      const std::string enc = target + ".zvenc";
      ZV_TRY(vault::EncryptBytes(*key, name, *bytes, enc + ".part"));
      if (auto renamed = Rename(enc + ".part", enc); !renamed) {
        (void)RemoveFile(enc + ".part");
        return Fail(std::move(renamed).error());
      }
    } else {
      // Written as target + ".part" and renamed over an older image of the same name.
      ZV_TRY(WriteFileAtomic(target, *bytes, 0644));
    }
    // An uploaded picture replaces a chosen time, so poster_at is cleared. The name goes without
    // ".zvenc" even for an encrypted video, since RemovePosterImages strips that ending before it
    // compares.
    return NewPoster(req, stop, v, {{"poster_at", nullptr}, {"poster_file", name}}, name);
  }

  Result<Response> CreateChapter(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    const double start = ZV_TRY(OptNumber(body, "start")).value_or(0);
    const std::string title = Trimmed(ZV_TRY(OptString(body, "title")).value_or(""));
    store::Video v = ZV_TRY(st_.GetVideo(stop, req.Param("id")));
    if (!Finite(start)) return Fail(Error::Invalid("invalid JSON: start"));
    ZV_TRY(ChapterFits(v, start));
    if (v.locked()) return Fail(Error::Locked("unlock the video to add chapters"));
    // The row comes first because the sealed titles are keyed by the chapter id it yields. For an
    // encrypted video it gets an empty title, so the clear text does not enter the table.
    store::Chapter ch = ZV_TRY(st_.CreateChapter(stop, v.id, v.encrypted ? "" : title, start));
    // When sealing fails, the new row is deleted again with a fresh stop token, so that a
    // cancelled request can't cancel the clean-up as well.
    if (v.encrypted) {
      // The title lives only in the sealed record.
      if (auto sealed = Reseal(st_, stop, v, [&](store::SealedMeta& m) { m.chapters[ch.id] = title; });
          !sealed) {
        (void)st_.DeleteChapter(std::stop_token(), ch.id);
        return Fail(std::move(sealed).error());
      }
      // The stored row has no title; the answer shows the one just sealed.
      ch.title = title;
    }
    QueueChapterThumb(stop, v.id, ch.id);
    return WriteJSON(req, 201, store::ToJson(ch));
  }

  Result<Response> UpdateChapter(const Request& req, std::stop_token stop) {
    const int64_t cid = ZV_TRY(PathInt(req, "cid"));
    const store::Video v = ZV_TRY(EncryptedChapter(stop, cid));
    const std::string& video_id = v.id;
    auto body = ZV_TRY(ReadBodyObject(req));
    const std::optional<double> start = ZV_TRY(OptNumber(body, "start"));
    std::optional<std::string> title = ZV_TRY(OptString(body, "title"));
    if (start && !Finite(*start)) return Fail(Error::Invalid("invalid JSON: start"));
    if (start) ZV_TRY(ChapterFits(v, *start));
    if (title) title = Trimmed(*title);
    // The title to show in the answer for an encrypted video; it stays empty for a plain one,
    // whose title comes from the row.
    std::optional<std::string> sealed_title;
    if (v.encrypted) {
      if (title) {
        ZV_TRY(Reseal(st_, stop, v, [&](store::SealedMeta& m) { m.chapters[cid] = *title; }));
        sealed_title = title;
      } else if (v.meta) {
        // No new title was sent, so the current one is looked up in the sealed record; a chapter
        // without an entry shows an empty title.
        auto it = v.meta->chapters.find(cid);
        sealed_title = it == v.meta->chapters.end() ? std::string() : it->second;
      }
      // Keeps the clear title of an encrypted video out of the store update below, which then
      // changes only the start.
      title.reset();
    }
    store::Chapter ch = ZV_TRY(st_.UpdateChapter(stop, cid, start, title));
    if (sealed_title) ch.title = *sealed_title;
    // The still belongs to the old start, so a moved chapter needs a new one; a change of title
    // alone does not.
    if (start) QueueChapterThumb(stop, video_id, cid);
    return WriteJSON(req, 200, store::ToJson(ch));
  }

  Result<Response> DeleteChapter(const Request& req, std::stop_token stop) {
    const int64_t cid = ZV_TRY(PathInt(req, "cid"));
    const store::Video v = ZV_TRY(EncryptedChapter(stop, cid));
    const std::string& video_id = v.id;
    // Called only for its error: a failure ends the request before the sealed record, the row or
    // the files are touched.
    ZV_TRY(st_.GetChapter(stop, cid));
    // A failed reseal does not stop the deletion.
    if (v.encrypted) (void)Reseal(st_, stop, v, [&](store::SealedMeta& m) { m.chapters.erase(cid); });
    ZV_TRY(st_.DeleteChapter(stop, cid));
    if (d_.library != nullptr) {
      // For chapter 7 this is "chapter_7.webp". Both the plain and the ".zvenc" form are tried
      // without asking which exists, so a failed removal is ignored.
      const std::string still = JoinPath(d_.library->Dir(video_id),
                                         "chapter_" + std::to_string(cid) + ".webp");
      (void)RemoveFile(still);
      (void)RemoveFile(still + ".zvenc");
    }
    return Response::Empty(204);
  }

  Result<Response> Watch(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadJSONValue(req));
    // A null body is accepted and gives a report that holds only the duration.
    if (!body.is_null() && !body.is_object()) {
      return Fail(Error::Invalid("invalid JSON: expected an object"));
    }
    store::Video v = ZV_TRY(st_.GetVideo(stop, req.Param("id")));
    store::WatchReport r = ZV_TRY(ReadWatchReport(body, v.duration.value_or(0)));
    r.video_id = v.id;
    ZV_TRY(st_.AddWatch(stop, r));
    PublishVideo(st_, d_.broker, stop, v.id);
    return Response::Empty(204);
  }

  // Outside input: every number checked, times clamped to the video, the lists bounded.
  static Result<store::WatchReport> ReadWatchReport(const nlohmann::json& body, double duration) {
    store::WatchReport r;
    // 0 stands for an unknown length from here on.
    if (!Finite(duration) || duration < 0) duration = 0;
    r.duration = duration;
    // With a duration of 100, -5 becomes 0 and 130 becomes 100. With an unknown length only the
    // lower bound applies and 130 stays.
    auto clamp = [&](double t) {
      t = std::max(0.0, t);
      return duration > 0 ? std::min(t, duration) : t;
    };
    auto number = [](const nlohmann::json& j) -> std::optional<double> {
      if (!j.is_number()) return std::nullopt;
      double d = j.get<double>();
      if (!Finite(d)) return std::nullopt;
      return d;
    };
    if (body.is_null()) return r;
    // Here and below a missing field and an explicit null mean the same, and a field of the wrong
    // type refuses the whole report. Single bad entries inside the lists are only skipped.
    if (auto it = body.find("position"); it != body.end() && !it->is_null()) {
      auto p = number(*it);
      if (!p) return Fail(Error::Invalid("invalid JSON: position"));
      r.position = clamp(*p);
    }
    if (auto it = body.find("play"); it != body.end() && !it->is_null()) {
      if (!it->is_boolean()) return Fail(Error::Invalid("invalid JSON: play"));
      r.play = it->get<bool>();
    }
    if (auto it = body.find("played"); it != body.end() && !it->is_null()) {
      if (!it->is_array()) return Fail(Error::Invalid("invalid JSON: played"));
      // Two bounds apply: a list longer than kMaxWatchItems is refused, and of an accepted one
      // only the first kKeptPlayed entries are read. Skipped entries use up that number too.
      if (it->size() > kMaxWatchItems) return Fail(Error::Invalid("too many played ranges"));
      for (size_t i = 0; i < it->size() && i < kKeptPlayed; ++i) {
        const auto& pair = (*it)[i];
        if (!pair.is_array() || pair.size() != 2) continue;
        auto from = number(pair[0]);
        auto to = number(pair[1]);
        // Not a range at all: dropped, not counted.
        if (!from || !to || *to < *from) continue;
        double a = clamp(*from), b = clamp(*to);
        // Clamping can empty a range: with a duration of 100, [95, 130] is kept as [95, 100], but
        // [110, 120] becomes [100, 100] and is dropped.
        if (a < b) r.ranges.emplace_back(a, b);
      }
    }
    if (auto it = body.find("seeks"); it != body.end() && !it->is_null()) {
      if (!it->is_array()) return Fail(Error::Invalid("invalid JSON: seeks"));
      if (it->size() > kMaxWatchItems) return Fail(Error::Invalid("too many seeks"));
      for (size_t i = 0; i < it->size() && i < kKeptSeeks; ++i) {
        auto s = number((*it)[i]);
        // A negative seek is dropped, not moved to 0; one past a known end is moved to the end.
        if (!s || *s < 0) continue;
        r.seeks.push_back(clamp(*s));
      }
    }
    return r;
  }

 private:
  // The poster routes' preconditions.
  Result<store::Video> PosterVideo(const std::stop_token& stop, std::string_view id) {
    store::Video v = ZV_TRY(st_.GetVideo(stop, id));
    if (v.locked()) return Fail(Error::Locked("unlock the video to change its poster"));
    if (v.status != "ready") return Fail(NotReady());
    return v;
  }

  Result<Response> NewPoster(const Request& req, const std::stop_token& stop,
                             const store::Video& v, const std::vector<store::Change>& changes,
                             const std::optional<std::string>& poster_file) {
    // The record changes before any file is deleted, so it does not point at an image that is
    // already gone, and a failed update leaves the old images in place. The thumbs job is queued
    // last, when record and folder agree.
    ZV_TRY(st_.UpdateVideo(stop, v.id, changes));
    RemovePosterImages(v.id, poster_file);
    store::Job job = ZV_TRY(d_.jobs->Enqueue(stop, v.id, "thumbs", nullptr, jobs::Reason::kUser));
    PublishVideo(st_, d_.broker, stop, v.id);
    return WriteJSON(req, 200, store::ToJson(job));
  }

  // Deletes every poster image of the video but the current one (and ".part" files, which a
  // later upload overwrites). Failures are ignored.
  void RemovePosterImages(const std::string& id, const std::optional<std::string>& keep) {
    if (d_.library == nullptr) return;
    const std::string dir = d_.library->Dir(id);
    auto entries = ListDir(dir);
    if (!entries) return;
    for (const DirEntry& e : *entries) {
      std::string_view name = e.name;
      // Takes off the six characters of ".zvenc", so both forms of an image compare alike: with
      // "poster-image.png" to keep, "poster-image.png.zvenc" stays as well, while
      // "poster-image.jpg" goes.
      if (name.ends_with(".zvenc")) name.remove_suffix(6);
      if (name.size() < 13 || !name.starts_with(kPosterPrefix) || name.ends_with(".part")) {
        continue;
      }
      if (keep && name == *keep) continue;
      (void)RemoveFile(JoinPath(dir, e.name));
    }
  }

  // A chapter may start anywhere before the end of a video of known length (a negative start
  // is stored as 0).
  static Result<void> ChapterFits(const store::Video& v, double start) {
    // With an unknown or zero duration any start is accepted. In a 60 s video 60 itself is already
    // too late.
    if (v.duration && *v.duration > 0 && start >= *v.duration) {
      return Fail(Error::Invalid("chapter starts after the end of the video"));
    }
    return {};
  }

  // The chapter's video; 423 for a locked encrypted video.
  Result<store::Video> EncryptedChapter(const std::stop_token& stop, int64_t cid) {
    std::string video_id = ZV_TRY(st_.ChapterVideo(stop, cid));
    store::Video v = ZV_TRY(st_.GetVideo(stop, video_id));
    if (v.locked()) return Fail(Error::Locked("unlock the video to edit its chapters"));
    return v;
  }

  // The outcome is ignored: the chapter is already saved, and a job that can't be queued must not
  // fail the request.
  void QueueChapterThumb(const std::stop_token& stop, const std::string& video_id, int64_t cid) {
    (void)d_.jobs->Enqueue(stop, video_id, "chapter_thumbs",
                           {{"chapter_ids", nlohmann::json::array({cid})}}, jobs::Reason::kUser);
  }

  ProcessingDeps d_;
  // Refers into d_.store, so d_ must stay declared before it: members are initialised in that
  // order.
  store::Store& st_;
};

}  // namespace

std::vector<Route> ProcessingRoutes(ProcessingDeps deps) {
  // Each route is bound to the same shared pointer, so the object is not tied to the life of this
  // function.
  auto p = std::make_shared<Processing>(deps);
  return {
      {"POST /api/videos/{id}/edit", Access::kSession, Bind(p, &Processing::Edit)},
      {"POST /api/videos/{id}/revert", Access::kSession, Bind(p, &Processing::Revert)},
      {"POST /api/videos/{id}/purge-original", Access::kSession,
       Bind(p, &Processing::PurgeOriginal)},
      {"GET /api/videos/{id}/cropdetect", Access::kSession, Bind(p, &Processing::CropDetect)},
      {"POST /api/videos/{id}/clips", Access::kSession, Bind(p, &Processing::Clip)},
      {"POST /api/videos/{id}/poster", Access::kSession, Bind(p, &Processing::PosterFromFrame)},
      {"PUT /api/videos/{id}/poster", Access::kSession, Bind(p, &Processing::PosterUpload)},
      {"POST /api/videos/{id}/chapters", Access::kSession, Bind(p, &Processing::CreateChapter)},
      {"PATCH /api/chapters/{cid}", Access::kSession, Bind(p, &Processing::UpdateChapter)},
      {"DELETE /api/chapters/{cid}", Access::kSession, Bind(p, &Processing::DeleteChapter)},
      {"POST /api/videos/{id}/watch", Access::kSession, Bind(p, &Processing::Watch)},
  };
}

}  // namespace zv::api
