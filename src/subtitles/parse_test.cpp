/*
 * Runs literal subtitle texts through the parser and compares whole cue lists, so times, text and
 * order are checked together. MustParse serves the inputs that should succeed; refusals call the
 * parser directly and compare the exact message. The later tests cover the neighbouring steps:
 * writing WebVTT and reading it back, cutting cues to a range and reducing a payload to plain
 * words.
 */
#include "subtitles/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subtitles/webvtt.h"

namespace zv::subtitles {
namespace {

// A failed parse is recorded without stopping the test, and the empty list returned lets the
// remaining cases in a table still run.
std::vector<Cue> MustParse(std::string_view text, Format format) {
  auto got = ParseCues(text, format);
  EXPECT_TRUE(got) << got.error().message();
  return got ? *got : std::vector<Cue>{};
}

TEST(ParseCues, SubRipAsToolsWriteIt) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Cue> want;
  };
  // Among the traced values, "0:00:01.5" is 1500 because one fraction digit means tenths, and
  // "00:01:00,250" is 60250. The third case has "2" directly under "One", which must be taken as
  // an index and not as text.
  const Case cases[] = {
      {"plain",
       "1\n00:00:01,000 --> 00:00:02,500\nHello\nworld\n\n2\n00:01:00,250 --> 00:01:01,000\nBye\n",
       {{1000, 2500, "Hello\nworld"}, {60250, 61000, "Bye"}}},
      {"crlf, dots, short fraction, coordinates",
       "1\r\n0:00:01.5 --> 0:00:02.75 X1:10 X2:20\r\nHi\r\n\r\n",
       {{1500, 2750, "Hi"}}},
      {"no blank line before the next cue",
       "1\n00:00:01,000 --> 00:00:02,000\nOne\n2\n00:00:03,000 --> 00:00:04,000\nTwo\n",
       {{1000, 2000, "One"}, {3000, 4000, "Two"}}},
      {"markup kept, fonts and overrides dropped, the rest escaped",
       "1\n00:00:01,000 --> 00:00:02,000\n{\\an8}<I>Tom</I> & <font color=\"red\">Jerry</font> "
       "<3\n",
       {{1000, 2000, "<i>Tom</i> &amp; Jerry &lt;3"}}},
      {"empty and backwards cues left out, blank-only lines",
       "1\n00:00:05,000 --> 00:00:04,000\nBackwards\n\n2\n00:00:06,000 --> 00:00:07,000\n   \n\n"
       "3\n00:00:08,000 --> 00:00:09,000\nKept\n",
       {{8000, 9000, "Kept"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MustParse(c.text, Format::kSubRip), c.want) << c.name;
  }
}

TEST(ParseCues, WebVttBlocksAndHeader) {
  // The note holds an arrow that must not become a cue, "intro" is an identifier above its timing
  // line, and the first cue leaves out the hours.
  std::string text =
      "WEBVTT - a title\n\nNOTE a comment\n--> not a cue\n\nSTYLE\n::cue { color: red }\n\n"
      "intro\n00:01.000 --> 00:02.000 align:start\n<v Ann>Hello</v>\n\n"
      "01:00:00.000 --> 01:00:01.000\nLast\n";
  EXPECT_EQ(MustParse(text, Format::kWebVtt),
            (std::vector<Cue>{{1000, 2000, "<v Ann>Hello</v>"}, {3600000, 3601000, "Last"}}));

  auto no_header = ParseCues("00:01.000 --> 00:02.000\nHi\n", Format::kWebVtt);
  ASSERT_FALSE(no_header);
  EXPECT_EQ(no_header.error().message(), "not a subtitle file: no WEBVTT header");
}

TEST(ParseCues, AssDialogueInAnyFieldOrder) {
  // The 3000 ms line stands before the 1500 ms one, so the expected list also shows the sorting.
  // The Comment line and the "\p1" drawing must vanish.
  std::string text =
      "[Script Info]\nTitle: x\n\n[V4+ Styles]\nFormat: Name, Fontname\nStyle: Default,Arial\n\n"
      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
      "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Second, with a comma\n"
      "Comment: 0,0:00:01.00,0:00:09.00,Default,,0,0,0,,not shown\n"
      "Dialogue: 0,0:00:01.50,0:00:02.25,Default,,0,0,0,,{\\pos(1,2)\\i1}First{\\i0}\\Nline\\htwo\n"
      "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,{\\p1}m 0 0 l 100 0 100 100{\\p0}\n"
      "Dialogue: 0,0:00:07.00,0:00:08.00,Default,,0,0,0,,{\\b1}never closed\n";
  EXPECT_EQ(MustParse(text, Format::kAss),
            (std::vector<Cue>{{1500, 2250, "<i>First</i>\nline\u00a0two"},
                              {3000, 4000, "Second, with a comma"},
                              {7000, 8000, "<b>never closed</b>"}}));

  // Three fields instead of the default ten: without the Format line being honoured, the times
  // would be looked for in the wrong columns.
  std::string reordered =
      "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,Hi\n";
  EXPECT_EQ(MustParse(reordered, Format::kAss), (std::vector<Cue>{{1000, 2000, "Hi"}}));
}

TEST(ReadSubtitleFile, RefusesWhatIsNotAUsableSubtitleFile) {
  std::string many;
  // `<=` writes one cue more than allowed. At 33 bytes each, 100001 cues take about 3.3 million
  // bytes, well below the size limit, so the cue limit is the one reached.
  for (size_t i = 0; i <= kMaxCues; ++i) many += "00:00:01,000 --> 00:00:02,000\nx\n\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"text without cues", "just some notes\n", "not a subtitle file: no SubRip cue found"},
      {"an empty file", "", "not a subtitle file: no SubRip cue found"},
      {"too large", std::string(kMaxFileBytes + 1, 'a'), "subtitle file is larger than 10 MiB"},
      {"too many cues", many, "subtitle file has more than 100000 cues"},
  };
  for (const Case& c : cases) {
    auto got = ReadSubtitleFile(c.bytes, "x.srt");
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(ErrorKind::kInvalid)) << c.name;
    EXPECT_EQ(got.error().message(), c.message) << c.name;
  }
}

TEST(ReadSubtitleFile, TheFileHeaderWinsOverItsName) {
  // The extension suggests SubRip, but the first line decides.
  auto vtt = ReadSubtitleFile("WEBVTT\n\n00:01.000 --> 00:02.000\nHi\n", "movie.srt");
  ASSERT_TRUE(vtt);
  EXPECT_EQ(vtt->format, Format::kWebVtt);
  // A .txt name gives no hint, and with no Format line the reader relies on its default ten
  // fields.
  auto ass = ReadSubtitleFile(
      "[Script Info]\n[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,,,0,0,0,,Hi\n", "movie.txt");
  ASSERT_TRUE(ass);
  EXPECT_EQ(ass->format, Format::kAss);
  EXPECT_EQ(ass->charset, "UTF-8");
}

TEST(WriteWebVtt, ReadsBackToTheSameCues) {
  // The times test the edges of the written form: a cue of one millisecond, a start just below a
  // minute, and 360000000 ms, which is 100 hours and needs three hour digits. The second text goes
  // through CleanPayload because a blank line inside a payload would end the cue when read back.
  std::vector<Cue> cues = {{0, 1, "<i>a</i> &amp; b"},
                           {59999, 3600000, CleanPayload("arrow --> here\n\n  \nnext line  ")},
                           {360000000, 360000001, "late"}};
  EXPECT_EQ(cues[1].text, "arrow --&gt; here\nnext line");
  std::string file = WriteWebVtt(cues);
  EXPECT_TRUE(file.starts_with("WEBVTT\n\n00:00:00.000 --> 00:00:00.001\n")) << file;
  EXPECT_EQ(MustParse(file, Format::kWebVtt), cues);
}

TEST(CutToRange, KeepsWhatShowsInTheRangeMovedToItsStart) {
  std::vector<Cue> cues = {{0, 1000, "a"}, {1500, 2500, "b"}, {3000, 5000, "c"}, {6000, 7000, "d"}};
  // The cue at 1500-2500 is clipped to 2000-2500 and moved to 0-500; the one at 3000-5000 loses
  // its second half.
  EXPECT_EQ(CutToRange(cues, 2000, 4000), (std::vector<Cue>{{0, 500, "b"}, {1000, 2000, "c"}}));
  // An end of 0 leaves the range open. The first cue ends exactly at 1000, so it is gone.
  EXPECT_EQ(CutToRange(cues, 1000, 0),
            (std::vector<Cue>{{500, 1500, "b"}, {2000, 4000, "c"}, {5000, 6000, "d"}}));
  EXPECT_EQ(CutToRange(cues, 0, 1000), (std::vector<Cue>{{0, 1000, "a"}}));
  EXPECT_TRUE(CutToRange(cues, 7000, 9000).empty());
}

TEST(PlainText, TheWordsAViewerReads) {
  EXPECT_EQ(PlainText("<v Ann><i>Tom</i> &amp; Jerry</v>\nsay &lt;hi&gt;"), "Tom & Jerry say <hi>");
  // The no-break space, the double space and the empty line each come out as one ordinary space.
  EXPECT_EQ(PlainText("line\u00a0two  and\n\nthree"), "line two and three");
}

}  // namespace
}  // namespace zv::subtitles
