/*
 * Checks the title functions by tables of input and exact output. The FromFilename rows go through
 * the whole chain, so a change to one pattern or to the order of steps can show up in rows meant
 * for another. The TidyTokens and FixCase rows call a single step and help to narrow such a
 * failure down.
 */
#include "titles/titles.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::titles {
namespace {

struct Case {
  const char* name;
  const char* title;
};

TEST(FromFilename, Table) {
  const Case cases[] = {
      {"The.Big.Movie.2019.1080p.BluRay.x264-GROUP.mkv", "The Big Movie 2019"},
      {"my_home_video_(copy).mp4", "My Home Video"},
      {"Holiday in Rome - copy.MOV", "Holiday in Rome"},
      {"[Fansub] Some Show - 01 [720p].mkv", "Some Show - 01"},
      {"A WALK IN THE PARK.avi", "A Walk in the Park"},
      {"eBike Tour.mp4", "eBike Tour"},
      {"video (2).mp4", "Video"},
      {"IMG_1234.MOV", "Img 1234"},
      {"Concert 2020 (Live) (1080p).mp4", "Concert 2020 (Live)"},
      {"a--b.mp4", "A B"},
      {"2nd season.mp4", "2Nd Season"},
      {"mkv.mkv", "mkv"},
      {"Season.1.Episode.2.HEVC.mp4", "Season 1 Episode 2"},
      {"Dr. Jones - Part 1.mp4", "Dr. Jones - Part 1"},
      {"Mr.Smith S01E02 720p WEB-DL AAC2.0 H264-NTb.mkv", "Mr Smith S01E02"},
      {"【字幕】My Clip {remaster}.webm", "My Clip"},
      {"family_trip_2019___DVDRip.avi", "Family Trip 2019"},
      {"Some Movie (2010) (HDR10).mkv", "Some Movie (2010)"},
      {"the end of the road - - final.mp4", "The End of the Road - Final"},
      {"#hashtag vlog+.mp4", "Hashtag Vlog"},
      {"Video 10.5..mp4", "Video 10 5"},
      {"-intro-.mp4", "Intro"},
      {"Copy of Summer copy 2.mp4", "Copy of Summer"},
      {"   ", ""},
      {"/Movies/old/IMG_1234.MOV", "Img 1234"},
      // Letters of other scripts stay; a decomposed accent is composed, not dropped.
      {"ÉTÉ À PARIS.mp4", "Été À Paris"},
      {"Cafe\u0301 au lait.mp4", "Caf\u00e9 au lait"},
      {"\xff\xfe broken.mp4", "Broken"},
  };
  // EXPECT, not ASSERT, so that one failing row does not hide the rest; the input is printed
  // because the rows share one line of code.
  for (const Case& c : cases) {
    EXPECT_EQ(FromFilename(c.name), c.title) << c.name;
  }
}

TEST(TidyTokens, Table) {
  // The third row shows both sides of the dot rule: dropped after digits, kept after letters.
  const Case cases[] = {
      {"a , b", "a b"},
      {"- a -- b -", "a - b"},
      {"2019. Mr.", "2019 Mr."},
      {"--x y", "x y"},
      {"  ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TidyTokens(c.name), c.title) << c.name;
}

TEST(FixCase, Table) {
  // "NASA img" is recased because neither word has both a leading capital and a later small
  // letter.
  const Case cases[] = {
      {"NASA img", "Nasa Img"},
      {"eBike Tour", "eBike Tour"},
      {"a tale of the city", "A Tale of the City"},
      {"(live in the park", "(Live in the Park"},
      {"the end", "The End"},
  };
  for (const Case& c : cases) EXPECT_EQ(FixCase(c.name), c.title) << c.name;
}

}  // namespace
}  // namespace zv::titles
