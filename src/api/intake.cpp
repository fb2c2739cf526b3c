/*
 * Takes videos into the library by upload or by import, and lists server folders for choosing what
 * to import. An upload is read part by part: each file is written to the staging folder, then
 * handed to the job engine, which moves it out. An import copies nothing itself; it checks the
 * paths and settings and queues one job. Browse and import both work on cleaned absolute paths,
 * and import also refuses whatever lies in the library's own folder.
 */
#include "api/intake.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "api/body.h"
#include "api/json.h"
#include "base/file.h"
#include "events/broker.h"
#include "http/multipart.h"
#include "ids/ids.h"
#include "library/library.h"
#include "store/settings.h"
#include "store/store.h"

namespace zv::api {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using http::Request;
using http::Response;

std::string HomeDir() {
  // HOME wins over the account database, and an empty HOME counts as unset. The result is "" when
  // neither gives a folder.
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return "";
}

std::string UserName() {
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  const char* u = std::getenv("USER");
  return u != nullptr ? u : "";
}

// Changes ASCII letters alone, so the bytes of other UTF-8 characters stay as they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsDir(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Names in `dir` not beginning with ".", sorted, joined onto it; nothing when unreadable.
std::optional<std::vector<std::string>> Items(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // Failing to open gives nullopt, while an empty folder gives an empty list. Roots needs the
  // difference to decide between "/Volumes" and "/mnt". An error later in the loop ends it and
  // keeps the names found so far.
  if (ec) return std::nullopt;
  std::vector<std::string> out;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(".")) out.push_back(JoinPath(dir, name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The places a user starts browsing from. Besides "/Volumes" (or "/mnt" where there is none),
// Linux desktops mount removable drives under /media/<user> and /run/media/<user>.
std::vector<std::string> Roots(const std::string& home) {
  // The order is the order shown: home, its usual subfolders that exist, mounted drives, and "/"
  // last.
  std::vector<std::string> roots;
  if (!home.empty() && IsDir(home)) roots.push_back(home);
  for (const char* sub : {"Movies", "Videos", "Downloads", "Desktop"}) {
    if (home.empty()) break;
    std::string p = JoinPath(home, sub);
    if (IsDir(p)) roots.push_back(p);
  }
  auto mounts = Items("/Volumes");
  if (!mounts) mounts = Items("/mnt");
  if (mounts) roots.insert(roots.end(), mounts->begin(), mounts->end());
  if (std::string user = UserName(); !user.empty()) {
    for (const std::string& base : {"/media/" + user, "/run/media/" + user}) {
      if (auto drives = Items(base)) roots.insert(roots.end(), drives->begin(), drives->end());
    }
  }
  roots.push_back("/");
  return roots;
}

Error SystemError(std::string_view call, std::string_view path, const std::error_code& ec) {
  // The kind is invalid input, so a path that cannot be opened answers 400 with text such as "stat
  // /x/nope: No such file or directory".
  return Error::Invalid(std::string(call) + " " + std::string(path) + ": " + ec.message());
}

// The last element of an uploaded file's name, as a browser may send a whole path.
std::string UploadName(std::string_view filename) {
  while (filename.size() > 1 && filename.back() == '/') filename.remove_suffix(1);
  // For "dir/a.mp4" slash is 3, so four characters go and "a.mp4" is left. Trailing slashes went
  // first, so "a/" gives "a"; a lone "/" is kept.
  size_t slash = filename.rfind('/');
  if (slash != std::string_view::npos && filename.size() > 1) filename.remove_prefix(slash + 1);
  return std::string(filename);
}

// Deletes the staging file on every way out: after AddFile moved it there is nothing left to
// delete, and on any failure nothing half-written stays in the staging folder.
class StagingFile {
 public:
  explicit StagingFile(std::string path) : path_(std::move(path)) {}
  ~StagingFile() { (void)RemoveFile(path_); }
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Intake {
 public:
  explicit Intake(IntakeDeps deps) : d_(std::move(deps)) {
    if (d_.home.empty()) d_.home = HomeDir();
  }

  Result<Response> Browse(const Request& req, std::stop_token) {
    std::string path = req.Query("path");
    // System calls end a path at the first NUL, so "/tmp" followed by NUL and "x" would open
    // "/tmp" instead of what was asked for.
    if (path.find('\0') != std::string::npos) {
      return Fail(Error::Invalid("path must not contain NUL bytes"));
    }
    if (path.empty()) path = d_.home;
    if (path.starts_with("~")) path = JoinPath(d_.home, path.substr(1));
    // Cleaning comes before the check for a leading slash. If no home folder is known, an empty
    // path becomes "." here and is refused as not absolute.
    path = CleanPath(path);
    if (!path.starts_with("/")) return Fail(Error::Invalid("path must be absolute"));
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) return Fail(SystemError("open", path, ec));
    std::vector<std::string> dirs;
    std::vector<std::pair<std::string, int64_t>> files;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.starts_with(".")) continue;
      std::error_code sec;
      // Follows symbolic links; a dangling one is described by the link itself.
      fs::file_status st = fs::status(it->path(), sec);
      if (sec) st = fs::symlink_status(it->path(), sec);
      // An entry that vanished after it was listed is left out instead of failing the whole
      // answer.
      if (sec) continue;
      // Folders are tested first, so a folder named "x.mp4" is listed as a folder. Files that are
      // not videos are dropped, and a size that cannot be read is shown as 0.
      if (fs::is_directory(st)) {
        dirs.push_back(name);
      } else if (library::IsVideoFile(name)) {
        uintmax_t size = fs::is_regular_file(st) ? fs::file_size(it->path(), sec) : 0;
        files.emplace_back(name, sec ? 0 : static_cast<int64_t>(size));
      }
    }
    // A folder that stops being readable halfway is an error, so a partial list is never shown as
    // complete.
    if (ec) return Fail(SystemError("readdir", path, ec));
    std::sort(dirs.begin(), dirs.end(),
              [](const auto& a, const auto& b) { return Lower(a) < Lower(b); });
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return Lower(a.first) < Lower(b.first); });
    ojson file_list = ojson::array();
    for (const auto& [name, size] : files) file_list.push_back({{"name", name}, {"size", size}});
    // The parent is null at "/", which tells the client there is nowhere further up.
    ojson parent = path == "/" ? ojson(nullptr) : ojson(std::string(DirName(path)));
    return WriteJSON(req, 200,
                     ojson{{"path", path},
                           {"parent", parent},
                           {"dirs", dirs},
                           {"files", file_list},
                           {"roots", Roots(d_.home)}});
  }

  Result<Response> Import(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    std::vector<std::string> paths = ZV_TRY(StringList(body, "paths"));
    std::optional<std::string> asked_mode = ZV_TRY(OptString(body, "mode"));
    std::optional<bool> recursive = ZV_TRY(OptBool(body, "recursive"));
    std::optional<bool> skip = ZV_TRY(OptBool(body, "skip_duplicates"));
    if (paths.empty()) return Fail(Error::Invalid("no paths given"));
    auto settings = d_.store->GetSettings(stop);
    // Unreadable settings fall back to the defaults here, whereas Upload fails in that case.
    store::Settings s = settings ? *settings : d_.store->DefaultSettings();
    std::string root = RealRoot();
    // Every path is checked before anything is queued, so one bad path refuses the whole request.
    for (std::string& p : paths) {
      if (p.find('\0') != std::string::npos) {
        return Fail(Error::Invalid("paths must not contain NUL bytes"));
      }
      if (!p.starts_with("/")) return Fail(Error::Invalid("paths must be absolute"));
      p = CleanPath(p);
      // This check on the text comes before the path is resolved, so a path inside the root gets
      // this answer even when it does not exist. Both the resolved and the plain spelling of the
      // root are tried, since the root may itself be reached through a link.
      if (PathWithin(p, root) || PathWithin(p, CleanPath(d_.library->Root()))) {
        return Fail(Error::Invalid("cannot import from the zv data directory"));
      }
      // Compare where the path really leads too: a symbolic link into the library, imported
      // with "move", would take files out of existing videos.
      std::error_code ec;
      fs::path real = fs::canonical(p, ec);
      if (ec) return Fail(SystemError("stat", p, ec));
      if (PathWithin(real.string(), root)) {
        return Fail(Error::Invalid("cannot import from the zv data directory"));
      }
    }
    // Any other text (even "MOVE") means the library's setting.
    std::string mode = s.import_mode;
    if (asked_mode == "move" || asked_mode == "copy") mode = *asked_mode;
    // An option missing from the body gets its value here: recursive is true, and skip_duplicates
    // follows the library's setting.
    nlohmann::json params = {
        {"paths", paths},
        {"mode", mode},
        {"recursive", recursive.value_or(true)},
        {"skip_duplicates", skip.value_or(s.skip_duplicates)}};
    store::Job job = ZV_TRY(d_.jobs->Enqueue(stop, "", "import", params, jobs::Reason::kUser));
    return WriteJSON(req, 202, store::ToJson(job));
  }

  Result<Response> Upload(const Request& req, std::stop_token stop) {
    auto mp = http::MultipartReader::Open(req.headers.Get("Content-Type"), req.body);
    if (!mp) {
      std::string msg = mp.error().message();
      // The reader's message may already be the general text, so it is not put behind the same
      // words twice.
      if (msg == "expected multipart/form-data") return Fail(Error::Invalid(msg));
      return Fail(Error::Invalid("expected multipart/form-data: " + msg));
    }
    store::Settings s = ZV_TRY(d_.store->GetSettings(stop));
    // Duplicates are skipped when the setting is on and the query does not say "allow". With the
    // setting off, the query makes no difference.
    jobs::Duplicates dup = s.skip_duplicates && req.Query("duplicates") != "allow"
                               ? jobs::Duplicates::kSkip
                               : jobs::Duplicates::kAllow;
    ojson videos = ojson::array();
    ojson dups = ojson::array();
    // Files are added one at a time, so a failure in a later part leaves the earlier videos in the
    // library although the answer is an error.
    while (true) {
      auto next = mp->NextPart();
      if (!next) return Fail(Interrupted(next.error()));
      const std::optional<http::PartHeader>& part = *next;
      if (!part) break;
      std::string name = part->has_filename ? UploadName(part->filename) : "";
      // A plain form field has no file name and is passed over, as is a file input sent without a
      // name.
      if (name.empty() || name == ".") continue;
      // The name becomes the video's title and original name.
      ZV_TRY(CheckLength("file name", name, kMaxNameLength));
      if (!library::IsVideoFile(name)) {
        return Fail(Error::Invalid(name + " is not a supported video file"));
      }
      // The staging name comes from a new id; the client's name gives just the extension. The
      // object lives for one pass of the loop, so each staging file is dealt with before the next
      // part is read.
      StagingFile staging(
          JoinPath(d_.library->Incoming(), ids::NewN(11) + "." + library::Ext(name)));
      ZV_TRY(Save(*mp, staging.path(), name, stop));
      jobs::Added added =
          ZV_TRY(d_.jobs->AddFile(stop, staging.path(), name, jobs::Transfer::kMove, dup));
      if (!added.duplicate()) {
        videos.push_back(store::ToJson(added.video));
      } else if (auto existing = d_.store->GetLite(stop, added.duplicate_of)) {
        dups.push_back({{"name", name}, {"existing", store::ToJson(*existing)}});
      }
    }
    if (videos.empty() && dups.empty()) return Fail(Error::Invalid("no files received"));
    if (!videos.empty() && d_.broker != nullptr) d_.broker->Emit("taxonomy");
    return WriteJSON(req, 201, ojson{{"videos", videos}, {"duplicates", dups}});
  }

 private:
  static Error Interrupted(const Error& e) {
    return Error::Invalid("upload interrupted: " + e.message());
  }

  // Copies the current part into a new staging file. A broken stream is the client's fault
  // (400); a failed write or close is ours (500 "saving <name>: ...").
  static Result<void> Save(http::MultipartReader& mp, const std::string& path,
                           const std::string& name, const std::stop_token& stop) {
    File f = ZV_TRY(File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    while (true) {
      // Asked before each chunk, so a stop takes effect in the middle of a long upload.
      if (stop.stop_requested()) return Fail(Error::Cancelled());
      auto chunk = mp.ReadChunk();
      if (!chunk) return Fail(Interrupted(chunk.error()));
      // An empty chunk marks the end of the part.
      if (chunk->empty()) break;
      if (auto w = f.WriteAll(*chunk); !w) {
        return Fail(Error::Internal("saving " + name + ": " + w.error().message()));
      }
    }
    // Closed by hand because a write error may first show up at close, and it must be reported
    // before the file is added.
    if (auto c = f.Close(); !c) {
      return Fail(Error::Internal("saving " + name + ": " + c.error().message()));
    }
    return {};
  }

  std::string RealRoot() const {
    std::error_code ec;
    fs::path real = fs::canonical(d_.library->Root(), ec);
    // A root that cannot be resolved is compared by its cleaned text.
    return ec ? CleanPath(d_.library->Root()) : real.string();
  }

  IntakeDeps d_;
};

}  // namespace

std::string CleanPath(std::string_view path) {
  bool rooted = path.starts_with("/");
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view el = path.substr(i, slash - i);
    i = slash + 1;
    if (el.empty() || el == ".") continue;
    // With "/a/../../b", the first ".." removes "a", the second has nothing left to remove and is
    // dropped because the path is rooted, and the result is "/b". A relative path keeps such
    // steps: "a/../.." becomes "..".
    if (el == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

bool PathWithin(std::string_view path, std::string_view root) {
  // The general test looks at the character after the root, which for "/" would be the first
  // letter of a name, so "/" needs its own case.
  if (root == "/") return path.starts_with("/");
  if (!path.starts_with(root)) return false;
  // For "/data/zv2" under "/data/zv" the character at index 8 is "2", not a slash, so the path is
  // outside.
  return path.size() == root.size() || path[root.size()] == '/';
}

std::vector<Route> IntakeRoutes(IntakeDeps deps) {
  // One Intake serves all three rows, held by a shared pointer that is given to each binding.
  auto in = std::make_shared<Intake>(std::move(deps));
  return {
      {"POST /api/upload", Access::kSession, Bind(in, &Intake::Upload)},
      {"GET /api/fs", Access::kSession, Bind(in, &Intake::Browse), Reach::kMacOnly},
      {"POST /api/import", Access::kSession, Bind(in, &Intake::Import), Reach::kMacOnly},
  };
}

}  // namespace zv::api
