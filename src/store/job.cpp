/*
 * Reads jobs through one shared select and writes them as JSON. SelectJobs adds the caller's
 * conditions to that select, binds the values and has JobFromRow turn each row into a Job. Columns
 * are read by number, so the select list and JobFromRow must change together.
 */
#include "store/job.h"

namespace zv::store {
namespace {

// The title comes from a subquery, so a job without a matching video is still returned, with a
// null title.
constexpr std::string_view kJobSelect =
    "SELECT j.id, j.video_id, (SELECT title FROM videos WHERE id = j.video_id), j.kind, "
    "j.status, j.priority, j.progress, j.message, j.error, j.params, j.attempts, j.created_at, "
    "j.started_at, j.finished_at, j.run_after, COALESCE(j.sort_key, j.id) FROM jobs j";

Job JobFromRow(const db::Stmt& s) {
  Job j;
  j.id = s.Int(0);
  j.video_id = s.OptText(1);
  j.video_title = s.OptText(2);
  j.kind = s.Text(3);
  j.status = s.Text(4);
  j.priority = s.Int(5);
  j.progress = s.Double(6);
  j.message = s.Text(7);
  j.error = s.OptText(8);
  j.params = ParseParams(s.Text(9));
  j.attempts = s.Int(10);
  j.created_at = s.Int(11);
  j.started_at = s.OptInt(12);
  j.finished_at = s.OptInt(13);
  j.run_after = s.OptInt(14);
  j.order = s.Double(15);
  return j;
}

template <class T>
nlohmann::ordered_json OrNull(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::json ParseParams(std::string_view text) {
  // With exceptions off, broken text yields a discarded value, which is not an object either. So
  // "{" and the valid "[1]" both end as {}.
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return nlohmann::json::object();
  return j;
}

Result<std::vector<Job>> SelectJobs(db::Conn& c, std::string_view tail,
                                    std::span<const db::Value> values) {
  std::string sql(kJobSelect);
  // The tail is joined on as SQL text right after the alias `j`, so it must start with a space,
  // and its conditions can use that alias.
  sql += tail;
  auto stmt = ZV_TRY(c.Prepare(sql));
  // Numbering starts at 1 because the select has no placeholder of its own; adding one there would
  // shift the caller's values.
  stmt.BindValues(1, values);
  std::vector<Job> jobs;
  while (ZV_TRY(stmt.Step())) jobs.push_back(JobFromRow(stmt));
  return jobs;
}

nlohmann::ordered_json ToJson(const Job& j) {
  nlohmann::ordered_json o;
  o["id"] = j.id;
  o["video_id"] = OrNull(j.video_id);
  o["video_title"] = OrNull(j.video_title);
  o["kind"] = j.kind;
  o["status"] = j.status;
  o["priority"] = j.priority;
  o["progress"] = j.progress;
  o["message"] = j.message;
  o["error"] = OrNull(j.error);
  // The stored parameters are a plain json object, which sorts its keys, so they appear in
  // alphabetical order here.
  o["params"] = nlohmann::ordered_json(j.params);
  o["attempts"] = j.attempts;
  o["created_at"] = j.created_at;
  o["started_at"] = OrNull(j.started_at);
  o["finished_at"] = OrNull(j.finished_at);
  o["run_after"] = OrNull(j.run_after);
  o["order"] = j.order;
  return o;
}

nlohmann::ordered_json ToJson(const Finished& f) {
  nlohmann::ordered_json o;
  o["id"] = f.id;
  o["kind"] = f.kind;
  o["status"] = f.status;
  o["message"] = f.message;
  o["finished_at"] = f.finished_at;
  return o;
}

}  // namespace zv::store
