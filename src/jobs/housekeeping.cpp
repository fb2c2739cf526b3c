// The housekeeping jobs: purge (videos deleted for good), purge_originals (kept originals of
// plain videos) and verify (the library checked against the catalogue).
#include "jobs/housekeeping.h"

#include <fmt/format.h>

#include <unordered_set>
#include <vector>

#include "base/dir.h"
#include "base/file.h"
#include "base/log.h"
#include "jobs/handlers.h"
#include "jobs/engine.h"
#include "store/errors.h"
#include "library/names.h"

namespace zv::jobs {
namespace {

// The kinds that read or replace video.mp4 or the original.
const std::vector<std::string> kProcessingKinds = {"ingest", "transcode", "edit", "revert",
                                                   "clip"};

// An encrypted video keeps every file under its name plus ".zvenc".
std::string StoredName(const store::Video& v, std::string_view name) {
  std::string out(name);
  if (v.encrypted) out += library::names::kEncryptedSuffix;
  return out;
}

// The ids a purge job deletes: its "ids" (non-empty strings only), or the trash when "trash"
// is set, only what was trashed before "before" when that is above 0.
Result<std::vector<std::string>> PurgeIDs(Ctx& ctx, PurgeScope& scope) {
  const nlohmann::json& p = ctx.job().params;
  if (!p.is_object()) return std::vector<std::string>{};
  if (auto t = p.find("trash"); t != p.end() && t->is_boolean() && t->get<bool>()) {
    int64_t before = 0;
    if (auto b = p.find("before"); b != p.end() && b->is_number_integer()) {
      before = b->get<int64_t>();
    } else if (b != p.end() && b->is_number()) {
      const double d = b->get<double>();
      if (d > 0 && d < 9e15) before = static_cast<int64_t>(d);
    }
    scope = {.trash_only = true, .trashed_before = before > 0 ? before : 0};
    return ctx.St().TrashedIDs(ctx.stop(), scope.trashed_before);
  }
  std::vector<std::string> ids;
  if (auto it = p.find("ids"); it != p.end() && it->is_array()) {
    for (const auto& id : *it) {
      if (id.is_string() && !id.get_ref<const std::string&>().empty()) ids.push_back(id);
    }
  }
  return ids;
}

// Removes the subtitle files of the video's folder that no track names, in either form: a kill
// between writing a track's files and adding its row leaves them. The folder is listed only
// while nobody writes in it, so that no track on its way to the catalogue is taken for one.
void SweepSubtitleFiles(Engine& m, const std::stop_token& st, const store::Video& v) {
  namespace names = library::names;
  const std::string dir = m.Lib().Dir(v.id);
  if (!m.BeginQuiet(v.id)) return;
  auto files = ListDir(dir);
  if (!m.EndQuiet(v.id) || !files) return;
  auto tracks = m.St().SubtitleTracks(st, v.id);
  if (!tracks) return;
  std::unordered_set<std::string> named;
  for (const store::SubtitleTrack& t : *tracks) {
    named.insert(t.file);
    named.insert(t.original_file);
  }
  for (const DirEntry& e : *files) {
    std::string_view name = e.name;
    if (e.type != EntryType::kFile) continue;
    if (name.ends_with(names::kEncryptedSuffix)) name.remove_suffix(names::kEncryptedSuffix.size());
    if (!name.starts_with(names::kSubtitlePrefix) && !name.starts_with(names::kSubtitleOriginalPrefix))
      continue;
    if (named.contains(std::string(name))) continue;
    log::Info("removing a subtitle file no track names", {{"video", v.id}, {"file", e.name}});
    (void)RemoveFile(JoinPath(dir, e.name));
  }
}

// i of n as the job's fraction.
double Fraction(size_t i, size_t n) { return static_cast<double>(i) / static_cast<double>(n); }

}  // namespace

std::string CountOf(int64_t n, std::string_view noun) {
  if (n == 1) return fmt::format("1 {}", noun);
  return fmt::format("{} {}s", n, noun);
}

Result<bool> PurgeVideo(Engine& m, const std::stop_token& st, std::string_view video_id,
                        PurgeScope scope) {
  // Whether the video may still go: the list of the trash was read when the purge began, and
  // the user may have restored (or trashed anew) any video of it since.
  auto in_scope = [&]() -> Result<bool> {
    if (!scope.trash_only) return true;
    auto v = m.St().GetVideo(st, video_id);
    if (!v) {
      if (v.error().Is(ErrorKind::kNotFound)) return false;
      return Fail(std::move(v).error());
    }
    return v->deleted_at.has_value() &&
           (scope.trashed_before <= 0 || *v->deleted_at < scope.trashed_before);
  };
  if (!ZV_TRY(in_scope())) return false;
  m.CancelVideo(st, video_id);
  // Stopping its jobs can take seconds: look again right before the delete.
  if (!ZV_TRY(in_scope())) return false;
  ZV_TRY(m.Lib().RemoveVideo(video_id));
  auto deleted = m.St().DeleteVideoRow(st, video_id);
  if (!deleted && !deleted.error().Is(ErrorKind::kNotFound)) return Fail(deleted.error());
  m.Ev().Emit("video_removed", {{"id", std::string(video_id)}});
  return true;
}

Result<void> PurgeOriginal(Engine& m, const std::stop_token& st, const store::Video& v) {
  if (v.original_ext.empty()) return {};
  if (ZV_TRY(m.St().HasActiveJob(st, v.id, kProcessingKinds))) {
    return Fail(store::ErrInvalid("video is being processed"));
  }
  const std::string path =
      JoinPath(m.Lib().Dir(v.id), StoredName(v, library::names::Original(v.original_ext)));
  ZV_TRY_WRAP(RemoveFile(path), "delete original");
  return m.St().UpdateVideo(st, v.id,
                            {{"original_ext", ""}, {"original_size", nullptr}, {"trim_offset", 0.0}});
}

bool VerifyVideo(Engine& m, const std::stop_token& st, std::string_view video_id) {
  auto v = m.St().GetVideo(st, video_id);
  if (!v) return false;
  if (v->status == "pending" || v->status == "processing" || v->locked()) return false;
  SweepSubtitleFiles(m, st, *v);
  const std::string dir = m.Lib().Dir(v->id);
  auto exists = [&](std::string_view name) { return Exists(JoinPath(dir, StoredName(*v, name))); };

  namespace names = library::names;
  if (!exists(names::kVideo)) {
    if (!v->source_ext.empty() && exists(names::Source(v->source_ext))) {
      return m.Enqueue(st, v->id, "ingest", nullptr, Reason::kFollowUp).has_value();
    }
    if (v->status != "error") {
      auto marked = m.St().UpdateVideo(
          st, v->id, {{"status", "error"}, {"error", "video file is missing from the library"}});
      if (marked) m.PublishVideo(st, v->id);
    }
    return true;
  }

  std::vector<std::string> needed;
  if (v->v_thumb == 0 || !exists(names::kPoster) ||
      !exists(names::Thumb(names::kCardThumbWidth))) {
    needed.push_back("thumbs");
  }
  if (v->v_preview == 0 || !exists(names::kPreview)) needed.push_back("preview");
  if (v->v_sprite == 0 || !exists(names::kSprite)) needed.push_back("sprite");

  if (!v->original_ext.empty() && !exists(names::Original(v->original_ext))) {
    (void)m.St().UpdateVideo(st, v->id, {{"original_ext", ""}, {"original_size", nullptr}});
  }
  if (v->status == "error") (void)m.SetStatus(st, v->id, "ready");

  bool queued = false;
  for (const std::string& kind : needed) {
    if (m.Enqueue(st, v->id, kind, nullptr, Reason::kStep)) queued = true;
  }
  return queued;
}

Result<void> HandlePurge(Ctx& ctx) {
  PurgeScope scope;
  auto ids = ZV_TRY_WRAP(PurgeIDs(ctx, scope), "read trash");
  if (ids.empty()) {
    ctx.Progress("Nothing to delete", 1);
    return {};
  }
  int64_t deleted = 0, failed = 0;
  const size_t n = ids.size();
  for (size_t i = 0; i < n; ++i) {
    ZV_TRY(CheckStop(ctx.stop()));
    if (auto r = PurgeVideo(ctx.engine(), ctx.stop(), ids[i], scope); r) {
      if (*r) ++deleted;
    } else {
      log::Warn("purge failed", {{"video", ids[i]}, {"err", r.error().message()}});
      ++failed;
    }
    ctx.Progress(fmt::format("Deleting {} of {}", i + 1, n), Fraction(i + 1, n));
  }
  ctx.Ev().Emit("taxonomy");
  if (failed > 0) {
    return Fail(Error::Internal(fmt::format("deleted {}; {} couldn't be deleted",
                                            CountOf(deleted, "video"), CountOf(failed, "video"))));
  }
  ctx.Progress("Deleted " + CountOf(deleted, "video"), 1);
  return {};
}

Result<void> HandlePurgeOriginals(Ctx& ctx) {
  auto ids = ZV_TRY_WRAP(ctx.St().PlainOriginalIDs(ctx.stop()), "list originals");
  int64_t deleted = 0, kept = 0;
  const size_t n = ids.size();
  for (size_t i = 0; i < n; ++i) {
    ZV_TRY(CheckStop(ctx.stop()));
    if (auto v = ctx.St().GetVideo(ctx.stop(), ids[i]); v) {
      if (PurgeOriginal(ctx.engine(), ctx.stop(), *v)) {
        ctx.engine().PublishVideo(ctx.stop(), v->id);
        ++deleted;
      } else {
        ++kept;
      }
    }
    ctx.Progress(fmt::format("Checking {} of {}", i + 1, n), Fraction(i + 1, n));
  }
  std::string message = deleted == 0 ? "No originals to delete"
                                     : "Deleted " + CountOf(deleted, "original");
  if (kept > 0) message += fmt::format(" ({} kept: still processing)", CountOf(kept, "video"));
  ctx.Progress(message, 1);
  return {};
}

Result<void> HandleVerify(Ctx& ctx) {
  auto ids = ZV_TRY_WRAP(ctx.St().AllVideoIDs(ctx.stop(), ""), "list videos");
  int64_t repaired = 0;
  const size_t n = ids.size();
  for (size_t i = 0; i < n; ++i) {
    ZV_TRY(CheckStop(ctx.stop()));
    if (VerifyVideo(ctx.engine(), ctx.stop(), ids[i])) ++repaired;
    ctx.Progress(fmt::format("Checking {} of {}", i + 1, n), Fraction(i + 1, n));
  }
  const std::string checked = CountOf(static_cast<int64_t>(n), "video");
  if (repaired == 0) {
    ctx.Progress(fmt::format("Checked {}: everything is in place", checked), 1);
  } else {
    ctx.Progress(fmt::format("Checked {}: {} needed repairs (queued)", checked,
                             CountOf(repaired, "video")),
                 1);
  }
  return {};
}

}  // namespace zv::jobs
