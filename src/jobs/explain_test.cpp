/*
 * Checks the wording a user gets for failed jobs, the hiding of data folder paths, and the table
 * of job kinds with its pools. The first two tests run lists of cases through one comparison each,
 * so a new phrase or path form needs only a new entry. Expected texts are spelled out in full, so
 * a changed explanation in the table must be changed here too.
 */
#include "jobs/explain.h"

#include <gtest/gtest.h>

#include "jobs/kinds.h"

namespace zv::jobs {
namespace {

TEST(Explain, Table) {
  struct Case {
    Error err;
    const char* want;
  };
  // The first case covers trimming and mixed case along with the match. The av1 case needs the
  // phrase "decoder (codec", because the codec name splits "decoder not found". The deadline case
  // matches no phrase and so proves that the kind decides, while the invalid one comes back
  // without an explanation.
  const Case cases[] = {
      {Error::Internal("  ffmpeg: No space left on device \n"),
       "The disk is full. Free up some space, then retry.\n\nffmpeg: No space left on device"},
      {Error::Internal("open x: Permission denied"),
       "zv couldn't read or write one of the files (permission denied). Check the library "
       "folder's permissions, then retry.\n\nopen x: Permission denied"},
      {Error::Internal("hdiutil: attach failed"),
       "The encrypted workspace couldn't be opened. Make sure there's free disk space, then "
       "retry.\n\nhdiutil: attach failed"},
      {Error::Internal("vault: encrypted file is damaged"),
       "An encrypted file is damaged or was changed, so it can't be decrypted.\n\n"
       "vault: encrypted file is damaged"},
      {Error::Internal("ffprobe: moov atom not found"),
       "The video file looks damaged or incomplete, so it can't be read.\n\n"
       "ffprobe: moov atom not found"},
      {Error::Internal("unknown duration"),
       "The video file looks damaged or incomplete, so it can't be read.\n\nunknown duration"},
      {Error::Internal("ffmpeg: Decoder (codec av1) not found for input stream"),
       "This video uses a format zv can't decode.\n\n"
       "ffmpeg: Decoder (codec av1) not found for input stream"},
      {Error::Internal("ffmpeg: Unknown decoder 'foo'"),
       "This video uses a format zv can't decode.\n\nffmpeg: Unknown decoder 'foo'"},
      {Error::Internal("ffmpeg: Unknown encoder 'h264_videotoolbox'"),
       "The video couldn't be encoded. Retry, or choose another encoder or quality in Settings "
       "→ Processing.\n\nffmpeg: Unknown encoder 'h264_videotoolbox'"},
      {Error::Internal("video file not ready"),
       "A file this job needs is missing. Reprocess the video, or check that the library folder "
       "is still there.\n\nvideo file not ready"},
      {Error::Internal("ffmpeg: signal: killed"),
       "The job was stopped before it finished (it may have run out of time or memory). Retry "
       "it.\n\nffmpeg: signal: killed"},
      {Error::Deadline("took too long"),
       "The job was stopped before it finished (it may have run out of time or memory). Retry "
       "it.\n\ntook too long"},
      {Error::Invalid("unlock the video to process it"), "unlock the video to process it"},
      {Error::Internal("something odd"),
       "Something went wrong. Retry it, and if it fails again the details below say more.\n\n"
       "something odd"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the message tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(Explain(c.err), c.want) << c.err.message();
}

// The ffprobe and ffmpeg lines name files inside the data folder: the user sees the file's own
// name, the log keeps the path.
TEST(Explain, ErrorsShownToTheUserHideTheDataFolder) {
  struct Case {
    std::string text, own, want;
  };
  // In turn: a path ended by a colon gives way to the user's name; with no such name the base name
  // stays, full stop included; a closing quote ends a path, and the bare root counts as one;
  // "/srv/zv2" only shares its first letters with the root, so it is left alone.
  const Case cases[] = {
      {"ffprobe: /srv/zv/library/videos/AbC/source.mp4: Invalid data found when processing input",
       "memo.mp4", "ffprobe: memo.mp4: Invalid data found when processing input"},
      {"ffmpeg: Error opening output file /srv/zv/library/videos/AbC/.work-7-video.mp4.", "",
       "ffmpeg: Error opening output file .work-7-video.mp4."},
      {"open '/srv/zv/tmp/job-3/frames' and /srv/zv: failed", "a.mkv",
       "open 'a.mkv' and a.mkv: failed"},
      {"/srv/zv2/x.mp4 and /home/me/Movies/x.mp4 are the user's", "a.mkv",
       "/srv/zv2/x.mp4 and /home/me/Movies/x.mp4 are the user's"},
  };
  // The root is passed with a trailing slash on purpose: unless it is stripped, the bare "/srv/zv"
  // in the third case would not be found.
  for (const Case& c : cases) EXPECT_EQ(HidePaths(c.text, "/srv/zv/", c.own), c.want) << c.text;
}

// The pools below hold 7, 5 and 4 different names, which add up to the 16 kinds, so a new kind
// means changing both the total and one list.
TEST(Kinds, TableAndPools) {
  EXPECT_EQ(Kinds().size(), 16u);
  // Comparing vectors checks the order of the names as well as which ones are there.
  EXPECT_EQ(KindsOf(kHeavy), (std::vector<std::string>{"ingest", "transcode", "edit", "clip",
                                                       "revert", "encrypt", "decrypt"}));
  EXPECT_EQ(KindsOf(kLight),
            (std::vector<std::string>{"thumbs", "preview", "sprite", "intro", "chapter_thumbs"}));
  EXPECT_EQ(KindsOf(kIo),
            (std::vector<std::string>{"import", "purge", "purge_originals", "verify"}));
  EXPECT_TRUE(IsHeavy("clip"));
  EXPECT_FALSE(IsHeavy("thumbs"));
  // An unknown name counts as not heavy.
  EXPECT_FALSE(IsHeavy("nope"));
  // Whether a kind has media set doesn't follow from its pool: clip is heavy without it, thumbs is
  // light with it.
  EXPECT_EQ(FindKind("clip")->media, Media::kNo);
  EXPECT_EQ(FindKind("thumbs")->media, Media::kYes);
  EXPECT_EQ(FindKind("import")->has_video, HasVideo::kNo);
}

}  // namespace
}  // namespace zv::jobs
