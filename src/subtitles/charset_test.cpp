/*
 * Checks DecodeText by a round trip: known UTF-8 text is encoded with iconv into the bytes another
 * tool would write, decoded, and compared with the original. SubRip wraps the phrases in a cue
 * skeleton, so the detector sees digits and arrows around the words, as in a real file. Further
 * cases cover byte-order marks, plain UTF-8 and data that must be refused.
 */
#include "subtitles/charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace zv::subtitles {
namespace {

// `utf8` encoded as `charset` with iconv, to build the files other tools write.
std::string Encode(const std::string& utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  // Room for four output bytes per input byte plus a little spare, so iconv should not run out of
  // space.
  std::string out(utf8.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* o = out.data();
  size_t out_left = out.size();
  EXPECT_NE(iconv(cd, &in, &in_left, &o, &out_left), static_cast<size_t>(-1)) << charset;
  iconv_close(cd);
  // iconv lowers out_left by what it writes, so the difference is the encoded length.
  out.resize(out.size() - out_left);
  return out;
}

std::string SubRip(const std::string& first, const std::string& second) {
  return "1\n00:00:01,000 --> 00:00:02,000\n" + first + "\n\n2\n00:00:03,000 --> 00:00:04,000\n" +
         second + "\n";
}

// Short files in the code pages subtitle tools use by locale. The detector may name an ISO set
// where the Windows page was written; what matters is that the words come back unchanged.
TEST(DecodeText, ReadsTheCodePagesOfCommonLanguagesWithoutMojibake) {
  struct Case {
    const char* charset;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"WINDOWS-1252", "Où est la gare? Je ne sais pas, désolé.",
       "C'est très éloigné d'ici, à côté du château."},
      {"WINDOWS-1252", "Schöne Grüße aus München.", "Die Straße ist sehr groß."},
      {"WINDOWS-1252", "¿Dónde está la estación? Mañana.", "Sí, señor, allí está."},
      {"WINDOWS-1250", "Dobrý den, jak se máte? Děkuji, mám se dobře.",
       "Příliš žluťoučký kůň úpěl ďábelské ódy."},
      {"WINDOWS-1250", "Zażółć gęślą jaźń. Dzień dobry!", "Proszę bardzo, to jest mój dom."},
      {"WINDOWS-1251", "Привет, как дела? Всё хорошо.", "Я не знаю, где находится вокзал."},
      {"ISO-8859-7", "Καλημέρα, τι κάνεις;", "Είμαι καλά, ευχαριστώ."},
      {"WINDOWS-1254", "Günaydın, nasılsın? Teşekkür ederim.", "Çok güzel bir gün."},
  };
  for (const Case& c : cases) {
    std::string utf8 = SubRip(c.first, c.second);
    auto got = DecodeText(Encode(utf8, c.charset));
    ASSERT_TRUE(got) << c.charset << ": " << got.error().message();
    // The charset appears in the failure message without being compared, since several pages can
    // decode the same bytes alike.
    EXPECT_EQ(got->text, utf8) << c.charset << " read as " << got->charset;
  }
}

TEST(DecodeText, MarksAndPlainUtf8) {
  std::string utf8 = SubRip("naïve café", "日本語の字幕");
  struct Case {
    std::string bytes;
    const char* charset;
  };
  // The UTF-16 marks are prepended by hand because iconv writes none when the byte order is named.
  const Case cases[] = {
      {utf8, "UTF-8"},
      {"\xEF\xBB\xBF" + utf8, "UTF-8"},
      {"\xFF\xFE" + Encode(utf8, "UTF-16LE"), "UTF-16LE"},
      {"\xFE\xFF" + Encode(utf8, "UTF-16BE"), "UTF-16BE"},
  };
  for (const Case& c : cases) {
    auto got = DecodeText(c.bytes);
    ASSERT_TRUE(got) << c.charset;
    EXPECT_EQ(got->text, utf8);
    EXPECT_EQ(got->charset, c.charset);
  }
}

TEST(DecodeText, RefusesBinaryData) {
  // Explicit lengths keep the NUL bytes; a plain literal would end at the first. The second input
  // is a UTF-16LE mark followed by 0xD800, a surrogate without its partner.
  for (std::string bytes :
       {std::string("PK\x03\x04\0\0\x08", 7), std::string("\xFF\xFE\x00\xD8", 4)}) {
    auto got = DecodeText(bytes);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrorKind::kInvalid));
    EXPECT_TRUE(got.error().message().starts_with("not a text file")) << got.error().message();
  }
}

}  // namespace
}  // namespace zv::subtitles
