// Encryption at rest of single videos: the jobs that encrypt and decrypt a video, the guard
// that keeps other jobs away from encrypted videos (or lets media work run while the video is
// unlocked), the secure scratch space that such media work runs in, clips of encrypted
// videos, and the start-up sweep that finishes what an interrupted encryption or decryption
// left.
//
// Never lose the only copy: the new form of every file is complete and synced, and the
// catalogue row that says which form is current is durably committed, before a file of the
// old form is deleted. A process killed at any step leaves the row naming a complete form,
// and the sweep removes the other.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>
#include <string_view>

#include "base/error.h"
#include "jobs/ctx.h"
#include "library/library.h"
#include "store/video.h"
#include "vault/secret_bytes.h"

namespace zv::jobs {

class Engine;

// What the guard knows of a job's video.
enum class GuardedVideo {
  kNone,      // no video, or it cannot be loaded
  kPlain,     // not encrypted
  kLocked,    // encrypted, key locked
  kUnlocked,  // encrypted, key unlocked
};
// Whether a job of `kind` may be queued or run on such a video: encrypt, decrypt and clip
// always; media kinds only while unlocked ("unlock the video to process it"); other kinds never
// on an encrypted video ("this can't be done to an encrypted video"). Refusals are kInvalid.
Result<void> GuardFor(GuardedVideo video, std::string_view kind);

// Whether a file of a video folder is turned into ".zvenc" by encryption: not hidden or a work
// file, not a "source.", not already ".zvenc" and not a ".part".
bool Encryptable(std::string_view name);

// The handlers of "encrypt" and "decrypt". A decryption that finds its video locked fails
// with kLocked kWaitingForKey, which sends it back to the queue to wait for the key.
Result<void> HandleEncrypt(Ctx& ctx);
Result<void> HandleDecrypt(Ctx& ctx);

// The message of a decryption that waits in the queue until its video is unlocked.
inline constexpr std::string_view kWaitingForKey = "waiting for the video to be unlocked";
// Whether a job of `kind` waits in the queue, unstarted, for the key of such a video: a
// decryption of a locked video.
bool WaitsForKey(GuardedVideo video, std::string_view kind);

// Before any job runs: in the folders of the videos whose jobs a killed run was running (only
// those can hold a half-done encryption or decryption), removes ".part" files and the files of
// the form the row does not name (plain twins of ".zvenc" files of an encrypted video; ".zvenc"
// files of a plain one). Other folders are not walked. Does nothing when the encrypted videos
// cannot be read.
void SweepEncryption(Engine& m, const std::stop_token& st,
                     const std::vector<std::string>& interrupted);

// Runs the handler of a media job: directly for a plain video, else inside a secure scratch
// space with the files the kind reads decrypted, encrypting back what it changed.
Result<void> InSecureSpace(Ctx& ctx, const std::function<Result<void>(Ctx&)>& handler);

// Size and modification time of a file right after it was decrypted: unchanged ones are not
// encrypted back.
struct Stamp {
  int64_t size = 0;
  timespec mtime{};
};
using Stamps = std::map<std::string, Stamp, std::less<>>;
using Wanted = std::function<bool(std::string_view name)>;
using Work = std::function<Result<void>(const library::Library& scratch, const Stamps& stamps)>;

// Opens a secure scratch space for job `job_id` (its folder in the library's tmp), lays out a
// library in it, decrypts the video's wanted ".zvenc" files into its video folder (after
// checking the space has room for them and as much again), runs `work`, and removes the space
// on every way out. `report` receives "decrypting <name>".
Result<void> WithDecrypted(Engine& m, const std::stop_token& st, int64_t job_id,
                           std::string_view video_id, const vault::SecretBytes& key,
                           const Wanted& wanted, const std::function<void(std::string_view)>& report,
                           const Work& work);

// Encrypts every encryptable file (and source) of the scratch video folder that is new or
// changed since its stamp into the main video folder: all of them first as ".part", then each
// renamed into place, so that a crash leaves whole files under every name and ".part" files the
// sweep removes. The stamps then describe what the library holds. With `remove_gone`, the
// ".zvenc" of every stamped file that is gone from the scratch folder is removed too.
Result<void> EncryptBack(const library::Library& main, const library::Library& scratch,
                         std::string_view video_id, const vault::SecretBytes& key, Stamps& stamps,
                         bool remove_gone = true);

// The thumbs job of an encrypted video: the new placeholder goes into the sealed record and a
// veil of the new poster in `folder` becomes the visible placeholder.
Result<void> SealThumbs(Ctx& ctx, const store::Video& v, const std::string& placeholder,
                        const std::string& folder);

// Runs `use` with the path of a plain copy of the video's video.mp4 in a secure scratch space
// (crop detection). "unlock the video first" while it is locked. Nothing is encrypted back.
Result<void> WithDecryptedVideo(Engine& m, const std::stop_token& st, std::string_view video_id,
                                const std::function<Result<void>(const std::string&)>& use);

// The library's public key (32 bytes), or "set up encryption in Settings → Security first".
Result<std::string> VaultPublicKey(Engine& m, const std::stop_token& st);

// Seals a new clip of an encrypted video under a fresh data key, which stays unlocked.
Result<void> SealNewClip(Engine& m, const std::stop_token& st, std::string_view clip_id,
                         const std::string& title, const std::string& description,
                         const std::string& original_name,
                         const std::optional<std::string>& placeholder,
                         const std::map<int64_t, std::string>& chapters);

// The clip job of a clip of an encrypted video: rendered, with its poster, thumbnails, preview
// and sprite sheet, inside a secure scratch space, and only its encrypted files reach the clip's
// folder.
Result<void> EncryptedClip(Ctx& ctx, const store::Video& clip);

}  // namespace zv::jobs
