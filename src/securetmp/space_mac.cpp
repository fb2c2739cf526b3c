// The macOS back-end: an encrypted sparse disk image attached with /usr/bin/hdiutil. Its
// passphrase is random, given to hdiutil on standard input, and wiped once the volume is
// attached, so a detached image can never be opened again.
#ifdef __APPLE__

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Security/SecRandom.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/file.h"
#include "base/log.h"
#include "securetmp/space.h"

// Handed to posix_spawn so that hdiutil inherits this process's environment. POSIX leaves its
// declaration to the program.
extern char** environ;

namespace zv::securetmp {
namespace {

constexpr const char* kHdiutil = "/usr/bin/hdiutil";
// Counted from the start of a Close or DetachStale call; each HdiutilWithin call gets what is left
// of it.
constexpr auto kDetachLimit = std::chrono::seconds(30);

// Strips the line end from hdiutil's standard error so that it fits into an error message. The
// casts matter because isspace is undefined for negative char values.
std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// The writes go through a volatile pointer so that the compiler does not drop them as dead stores.
// They must come before clear(), which sets the size to 0.
void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Runs hdiutil with `args`, `input` on its standard input (none when empty), bound to `st`:
// a stop kills it. "hdiutil <verb>: <standard error>" or "hdiutil <verb>: <cause>".
Result<void> Hdiutil(const std::stop_token& st, const std::string& input,
                     const std::vector<std::string>& args) {
  // Used in error messages only. The passphrase travels in `input`, never in `args`, so it shows
  // up neither there nor in the process list.
  const std::string verb = args.empty() ? "" : args[0];
  int in_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0) return Fail(Error::FromErrno("pipe", "hdiutil", errno));
  if (pipe(err_pipe) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return Fail(Error::FromErrno("pipe", "hdiutil", errno));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  // The child must not keep the parent's ends: holding the write end of its own standard input, it
  // would never see that input end.
  posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
  posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
  // Points into the strings of `args`, which outlive the spawn call. The closing null ends the
  // list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kHdiutil));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, kHdiutil, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The child has its own copies by now. With err_pipe[1] still open here, the read loop below
  // would never reach the end of the pipe.
  close(in_pipe[0]);
  close(err_pipe[1]);
  // posix_spawn returns the error number instead of setting errno, so rc is what goes into the
  // error.
  if (rc != 0) {
    close(in_pipe[1]);
    close(err_pipe[0]);
    return Fail(Error::FromErrno("hdiutil", verb, rc).Wrap("hdiutil " + verb));
  }
  // If `st` has already been stopped, the callback runs right here, in the constructor. Killing
  // hdiutil also closes its end of the error pipe, which lets the read loop finish.
  std::stop_callback kill_on_stop(st, [pid] { kill(pid, SIGKILL); });
  if (!input.empty()) {
    size_t off = 0;
    // A write may take only part of the input, so `off` keeps the place. Writing everything before
    // reading any standard error cannot block both sides: the one input in use is the 64-character
    // passphrase, far below a pipe's capacity.
    while (off < input.size()) {
      ssize_t n = write(in_pipe[1], input.data() + off, input.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  // Signals the end of the input; with an empty `input`, hdiutil sees it at once.
  close(in_pipe[1]);
  std::string err;
  char buf[4096];
  // Standard error is drained before waitpid. In the other order, an hdiutil that filled the pipe
  // would wait for a reader while this thread waited for its exit.
  for (;;) {
    ssize_t n = read(err_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    err.append(buf, static_cast<size_t>(n));
  }
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before the exit status, so a stop that arrives just as hdiutil succeeds still counts as
  // cancelled.
  if (st.stop_requested()) return Fail(Error::Cancelled().Wrap("hdiutil " + verb));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  err = Trim(std::move(err));
  if (!err.empty()) return Fail(Error::Internal("hdiutil " + verb + ": " + err));
  const std::string cause = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                              : "signal: killed";
  return Fail(Error::Internal("hdiutil " + verb + ": " + cause));
}

// hdiutil under a time limit of its own, for the detach steps that run on every way out.
void HdiutilWithin(std::chrono::seconds limit, const std::vector<std::string>& args) {
  std::stop_source src;
  // Sleeps in steps of 100 ms so that a quick hdiutil is not held up: leaving the function asks
  // the timer to stop and joins it, which takes about one step at most. It is declared after src
  // and so ends before src is destroyed.
  std::jthread timer([&](std::stop_token done) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done.stop_requested() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!done.stop_requested()) src.request_stop();
  });
  (void)Hdiutil(src.get_token(), "", args);
}

// Owns the volume mounted at dir_ and the image file behind it. closed_ has no lock, as a space
// belongs to one job.
class ImageSpace final : public Space {
 public:
  ImageSpace(std::string dir, std::string image) : dir_(std::move(dir)), image_(std::move(image)) {}
  ~ImageSpace() override { Close(); }

  const std::string& Dir() const override { return dir_; }

  // The image grows as it is written, up to 2 TB: what limits it is the disk under it.
  Result<void> Reserve(uint64_t bytes) const override {
    struct statfs fs {};
    // A volume that cannot be queried is refused just like a full one. A request for 1000 MiB
    // needs 1164 MiB available.
    if (statfs(dir_.c_str(), &fs) != 0 ||
        static_cast<uint64_t>(fs.f_bavail) * fs.f_bsize < WithMargin(bytes)) {
      return Fail(Error::Invalid(std::string(kNoRoom)));
    }
    return {};
  }

  void Close() override {
    if (closed_) return;
    // Set before the work, so that the destructor after an explicit Close does not detach again,
    // even if detaching failed.
    closed_ = true;
    auto until = std::chrono::steady_clock::now() + kDetachLimit;
    // A fresh source rather than the job's token: a space must also be closed after its job was
    // cancelled, when that token would kill hdiutil at once.
    std::stop_source src;
    if (!Hdiutil(src.get_token(), "", {"detach", "-quiet", dir_})) {
      // A plain detach fails while something on the volume is in use, so a forced one follows in
      // the time left. Whole seconds count: after 12.3 s it gets 17, and with less than one second
      // left it is skipped.
      auto left = std::chrono::duration_cast<std::chrono::seconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() > 0) HdiutilWithin(left, {"detach", "-quiet", "-force", dir_});
    }
    (void)RemoveFile(image_);
  }

 private:
  const std::string dir_;
  const std::string image_;
  bool closed_ = false;
};

}  // namespace

// There are no memory settings here; the definition lets callers of the shared header link on
// macOS too.
void SetMemoryOptionsForTesting(MemoryOptions) {}

// Makes the passphrase, the mount folder and the image, then attaches the image to the folder.
// Each failure after the passphrase exists wipes it before returning.
Result<std::unique_ptr<Space>> Open(const std::stop_token& st, const std::string& folder) {
  uint8_t raw[32];
  if (SecRandomCopyBytes(kSecRandomDefault, sizeof raw, raw) != errSecSuccess) {
    return Fail(Error::Internal("create encrypted scratch volume: no random bytes"));
  }
  std::string pass;
  static constexpr char kHex[] = "0123456789abcdef";
  // Two digits per byte give 64 characters: 0xa7 becomes "a7". Hex keeps zero bytes and line ends,
  // which could cut the passphrase short on standard input, out of it.
  for (uint8_t c : raw) {
    pass += kHex[c >> 4];
    pass += kHex[c & 15];
  }
  std::memset(raw, 0, sizeof raw);
  const std::string dir = JoinPath(folder, "secure");
  // Already carries the extension that hdiutil gives to SPARSE images, so this is the path of the
  // file it makes. "secure" above is the name DetachStale searches for; change both together.
  const std::string image = JoinPath(folder, "secure.sparseimage");
  if (auto made = MakeDirs(dir, 0700); !made) {
    Wipe(pass);
    return Fail(std::move(made).error());
  }
  if (auto created = Hdiutil(st, pass,
                             {"create", "-quiet", "-size", "2t", "-type", "SPARSE", "-fs", "APFS",
                              "-encryption", "AES-256", "-stdinpass", "-volname", "zv", image});
      !created) {
    Wipe(pass);
    return Fail(std::move(created).error().Wrap("create encrypted scratch volume"));
  }
  // -nobrowse keeps the volume out of the Finder, and -owners on makes the system honour file
  // ownership on it.
  if (auto attached = Hdiutil(st, pass,
                              {"attach", "-quiet", "-nobrowse", "-noautoopen", "-noverify",
                               "-owners", "on", "-stdinpass", "-mountpoint", dir, image});
      !attached) {
    Wipe(pass);
    (void)RemoveFile(image);
    return Fail(std::move(attached).error().Wrap("attach encrypted scratch volume"));
  }
  Wipe(pass);
  // An empty file of this name at the top of a volume tells Spotlight not to index it. Failing to
  // create it does not fail Open.
  const std::string marker = JoinPath(dir, ".metadata_never_index");
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) ::close(fd);
  return std::unique_ptr<Space>(std::make_unique<ImageSpace>(dir, image));
}

// Finds the mount folders by the path that Open gives them, <root>/<job>/secure, and returns when
// there are none. It does not check whether something is mounted there: a detach that fails is
// ignored and the loop goes on. The image files are left in place.
void DetachStale(const std::string& root) {
  glob_t g{};
  const std::string pattern = JoinPath(JoinPath(root, "*"), "secure");
  if (glob(pattern.c_str(), 0, nullptr, &g) != 0) return;
  const auto until = std::chrono::steady_clock::now() + kDetachLimit;
  for (size_t i = 0; i < g.gl_pathc; ++i) {
    // All the volumes share one limit: if the first takes 12.5 s, the second gets 17 s. Once less
    // than a second is left, the rest stay attached, so that start-up is not held up further.
    auto left =
        std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    HdiutilWithin(left, {"detach", "-quiet", "-force", g.gl_pathv[i]});
  }
  globfree(&g);
}

}  // namespace zv::securetmp

#endif  // __APPLE__
