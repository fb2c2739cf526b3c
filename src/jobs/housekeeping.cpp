// The housekeeping jobs: purge (videos deleted for good), purge_originals (kept originals of
// plain videos) and verify (the library checked against the catalogue).
#include "jobs/housekeeping.h"

#include <fmt/format.h>

#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "jobs/handlers.h"
#include "jobs/manager.h"
#include "store/errors.h"

namespace zv::jobs {
namespace {

// The kinds that read or replace video.mp4 or the original.
const std::vector<std::string> kProcessingKinds = {"ingest", "transcode", "edit", "revert",
                                                   "clip"};

// An encrypted video keeps every file under its name plus ".zvenc".
std::string StoredName(const store::Video& v, std::string_view name) {
  std::string out(name);
  if (v.encrypted) out += ".zvenc";
  return out;
}

// The ids a purge job deletes: its "ids" (non-empty strings only), or the trash when "trash"
// is set, only what was trashed before "before" when that is above 0.
Result<std::vector<std::string>> PurgeIDs(Ctx& ctx) {
  const nlohmann::json& p = ctx.job().params;
  if (!p.is_object()) return std::vector<std::string>{};
  if (auto t = p.find("trash"); t != p.end() && t->is_boolean() && t->get<bool>()) {
    int64_t before = 0;
    if (auto b = p.find("before"); b != p.end() && b->is_number()) before = b->get<int64_t>();
    return ctx.M().St().TrashedIDs(ctx.stop(), before > 0 ? before : 0);
  }
  std::vector<std::string> ids;
  if (auto it = p.find("ids"); it != p.end() && it->is_array()) {
    for (const auto& id : *it) {
      if (id.is_string() && !id.get_ref<const std::string&>().empty()) ids.push_back(id);
    }
  }
  return ids;
}

// i of n as the job's fraction.
double Fraction(size_t i, size_t n) { return static_cast<double>(i) / static_cast<double>(n); }

}  // namespace

std::string CountOf(int64_t n, std::string_view noun) {
  if (n == 1) return fmt::format("1 {}", noun);
  return fmt::format("{} {}s", n, noun);
}

Result<void> PurgeVideo(Manager& m, const std::stop_token& st, std::string_view video_id) {
  m.CancelVideo(st, video_id);
  ZV_TRY(m.Lib().RemoveVideo(video_id));
  auto deleted = m.St().DeleteVideoRow(st, video_id);
  if (!deleted && !deleted.error().Is(ErrorKind::kNotFound)) return deleted;
  m.Ev().Emit("video_removed", {{"id", std::string(video_id)}});
  return {};
}

Result<void> PurgeOriginal(Manager& m, const std::stop_token& st, const store::Video& v) {
  if (v.original_ext.empty()) return {};
  if (ZV_TRY(m.St().HasActiveJob(st, v.id, kProcessingKinds))) {
    return Fail(store::ErrInvalid("video is being processed"));
  }
  const std::string path =
      JoinPath(m.Lib().Dir(v.id), StoredName(v, "original." + v.original_ext));
  ZV_TRY_WRAP(RemoveFile(path), "delete original");
  return m.St().UpdateVideo(st, v.id,
                            {{"original_ext", ""}, {"original_size", nullptr}, {"trim_offset", 0.0}});
}

bool VerifyVideo(Manager& m, const std::stop_token& st, std::string_view video_id) {
  auto v = m.St().GetVideo(st, video_id);
  if (!v) return false;
  if (v->status == "pending" || v->status == "processing" || v->locked()) return false;
  const std::string dir = m.Lib().Dir(v->id);
  auto exists = [&](std::string_view name) { return Exists(JoinPath(dir, StoredName(*v, name))); };

  if (!exists("video.mp4")) {
    if (!v->source_ext.empty() && exists("source." + v->source_ext)) {
      return m.Enqueue(st, v->id, "ingest", nullptr, 20).has_value();
    }
    if (v->status != "error") {
      auto marked = m.St().UpdateVideo(
          st, v->id, {{"status", "error"}, {"error", "video file is missing from the library"}});
      if (marked) m.PublishVideo(st, v->id);
    }
    return true;
  }

  std::vector<std::string> needed;
  if (v->v_thumb == 0 || !exists("poster.jpg") || !exists("thumb_640.webp")) {
    needed.push_back("thumbs");
  }
  if (v->v_preview == 0 || !exists("preview.mp4")) needed.push_back("preview");
  if (v->v_sprite == 0 || !exists("sprite.jpg")) needed.push_back("sprite");

  if (!v->original_ext.empty() && !exists("original." + v->original_ext)) {
    (void)m.St().UpdateVideo(st, v->id, {{"original_ext", ""}, {"original_size", nullptr}});
  }
  if (v->status == "error") (void)m.SetStatus(st, v->id, "ready");

  bool queued = false;
  for (const std::string& kind : needed) {
    if (m.Enqueue(st, v->id, kind, nullptr, 30)) queued = true;
  }
  return queued;
}

Result<void> HandlePurge(Ctx& ctx) {
  auto ids = ZV_TRY_WRAP(PurgeIDs(ctx), "read trash");
  if (ids.empty()) {
    ctx.Progress("Nothing to delete", 1);
    return {};
  }
  int64_t deleted = 0, failed = 0;
  const size_t n = ids.size();
  for (size_t i = 0; i < n; ++i) {
    ZV_TRY(CheckStop(ctx.stop()));
    if (auto r = PurgeVideo(ctx.M(), ctx.stop(), ids[i]); r) {
      ++deleted;
    } else {
      log::Warn("purge failed", {{"video", ids[i]}, {"err", r.error().message()}});
      ++failed;
    }
    ctx.Progress(fmt::format("Deleting {} of {}", i + 1, n), Fraction(i + 1, n));
  }
  ctx.M().Ev().Emit("taxonomy");
  if (failed > 0) {
    return Fail(Error::Internal(fmt::format("deleted {}; {} couldn't be deleted",
                                            CountOf(deleted, "video"), CountOf(failed, "video"))));
  }
  ctx.Progress("Deleted " + CountOf(deleted, "video"), 1);
  return {};
}

Result<void> HandlePurgeOriginals(Ctx& ctx) {
  auto ids = ZV_TRY_WRAP(ctx.M().St().PlainOriginalIDs(ctx.stop()), "list originals");
  int64_t deleted = 0, kept = 0;
  const size_t n = ids.size();
  for (size_t i = 0; i < n; ++i) {
    ZV_TRY(CheckStop(ctx.stop()));
    if (auto v = ctx.M().St().GetVideo(ctx.stop(), ids[i]); v) {
      if (PurgeOriginal(ctx.M(), ctx.stop(), *v)) {
        ctx.M().PublishVideo(ctx.stop(), v->id);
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
  auto ids = ZV_TRY_WRAP(ctx.M().St().AllVideoIDs(ctx.stop(), ""), "list videos");
  int64_t repaired = 0;
  const size_t n = ids.size();
  for (size_t i = 0; i < n; ++i) {
    ZV_TRY(CheckStop(ctx.stop()));
    if (VerifyVideo(ctx.M(), ctx.stop(), ids[i])) ++repaired;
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
