/*
 * Runs MatchSidecar on a table of file names against the one stem "trip" and compares the
 * language, label and flags read from the parts between stem and extension. The rows fix that
 * letter case is ignored and that the stem must match whole, so "trip2" and "tri" fail. They also
 * fix that "hi" alone is a language, but after "en" marks hearing-impaired text.
 */
#include "subtitles/sidecar.h"

#include <gtest/gtest.h>

namespace zv::subtitles {
namespace {

TEST(MatchSidecar, Table) {
  struct Case {
    const char* file;
    bool matches;
    const char* language;
    const char* label;
    Forced forced;
    bool hearing_impaired;
  };
  const Case cases[] = {
      {"trip.srt", true, "", "", Forced::kNo, false},
      {"trip.en.srt", true, "en", "", Forced::kNo, false},
      {"Trip.EN.SRT", true, "en", "", Forced::kNo, false},
      {"trip.fr.forced.vtt", true, "fr", "", Forced::kYes, false},
      {"trip.English.sdh.ass", true, "en", "", Forced::kNo, true},
      {"trip.en.hi.srt", true, "en", "", Forced::kNo, true},
      {"trip.hi.srt", true, "hi", "", Forced::kNo, false},
      {"trip.de.Director Commentary.ssa", true, "de", "Director Commentary", Forced::kNo, false},
      {"trip2.srt", false, "", "", Forced::kNo, false},
      {"trip.mp4", false, "", "", Forced::kNo, false},
      {"tri.srt", false, "", "", Forced::kNo, false},
      {"other.en.srt", false, "", "", Forced::kNo, false},
  };
  for (const Case& c : cases) {
    auto got = MatchSidecar(c.file, "trip");
    ASSERT_EQ(got.has_value(), c.matches) << c.file;
    // Rows that expect no match end here, since there is no result to read.
    if (!got) continue;
    EXPECT_EQ(got->language, c.language) << c.file;
    EXPECT_EQ(got->label, c.label) << c.file;
    EXPECT_EQ(got->forced, c.forced) << c.file;
    EXPECT_EQ(got->hearing_impaired, c.hearing_impaired) << c.file;
  }
}

}  // namespace
}  // namespace zv::subtitles
