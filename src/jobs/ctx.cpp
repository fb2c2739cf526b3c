/*
 * Turns a handler's reports into job row writes and job events, and picks the library and paths it
 * works in. Message and the functions made by Stage both end in Progress, which stores the latest
 * values and decides under mu_ what is due, then calls the engine after unlocking. A report held
 * back by the throttle stays in the fields until a later one is due or Flush writes it.
 */
#include "jobs/ctx.h"

#include <algorithm>

#include "base/file.h"
#include "library/names.h"

namespace zv::jobs {

// engine_ is declared before job_, so it reads video_id before job is moved from. Swapping the two
// members would break that.
Ctx::Ctx(Engine& engine, store::Job job, std::stop_token stop)
    : engine_(engine, job.video_id.value_or("")), job_(std::move(job)), stop_(std::move(stop)) {}

const library::Library& Ctx::Lib() const { return lib_ ? *lib_ : engine_.Lib(); }
store::Store& Ctx::St() const { return engine_.St(); }
const media::Tools& Ctx::Tools() const { return engine_.Tools(); }
events::Broker& Ctx::Ev() const { return engine_.Ev(); }

void Ctx::Progress(std::string_view message, double fraction) {
  bool publish = false, write = false;
  double progress;
  std::string text;
  {
    std::lock_guard lock(mu_);
    progress_ = std::clamp(fraction, 0.0, 1.0);
    if (!message.empty()) message_ = message;
    dirty_ = true;
    const TimePoint now = engine_.Now();
    // The slot is claimed under the lock, so two threads reporting at once can't both publish for
    // the same interval.
    if (!published_ || now - last_pub_ >= kPublishEvery) {
      published_ = true;
      last_pub_ = now;
      publish = true;
    }
    if (!written_ || now - last_db_ >= kWriteEvery) {
      written_ = true;
      last_db_ = now;
      write = true;
    }
    progress = progress_;
    text = message_;
  }
  if (write) {
    // Never cancelled: a progress write must not fail because the job is being stopped.
    (void)engine_.St().SetJobProgress(std::stop_token{}, job_.id, progress, text);
  }
  if (publish) {
    store::Job copy = job_;
    copy.progress = progress;
    copy.message = text;
    engine_.EmitJob(copy);
  }
}

void Ctx::Message(std::string_view message) {
  double fraction;
  {
    // mu_ is released before Progress locks it again, since std::mutex is not recursive.
    std::lock_guard lock(mu_);
    fraction = progress_;
  }
  Progress(message, fraction);
}

media::ProgressFunc Ctx::Stage(double from, double to) {
  // The function holds this, so it must not outlive the Ctx.
  return [this, from, to](double x) { Progress("", from + x * (to - from)); };
}

std::string Ctx::WorkFile(std::string_view name) const {
  std::string file = library::names::WorkFile(job_.id, name);
  std::string folder = job_.video_id ? JoinPath(Lib().Videos(), *job_.video_id) : Lib().Videos();
  return JoinPath(folder, file);
}

Result<void> Ctx::PutFilesInPlace() { return put_in_place_ ? put_in_place_() : Result<void>{}; }

void Ctx::Flush() {
  double progress;
  std::string text;
  {
    std::lock_guard lock(mu_);
    if (!dirty_) return;
    progress = progress_;
    text = message_;
  }
  (void)engine_.St().SetJobProgress(std::stop_token{}, job_.id, progress, text);
}

}  // namespace zv::jobs
