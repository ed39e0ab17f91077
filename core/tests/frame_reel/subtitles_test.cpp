// Sidecar subtitles: finding the file, five encodings made by iconv, the SubRip, WebVTT and ASS
// readers, cue times and cleaning, and the cache that rereads on a changed stamp.
#include <gtest/gtest.h>

#include "frame_reel/subtitles.hpp"
#include "library_fixtures.hpp"
#include "reel_test_support.hpp"

namespace wd::frame_reel {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Converts through a real file because iconv is run as a separate program. A failed run gives an
// empty string instead of an error, so callers have to check the result.
std::string iconv_to(const std::string& utf8, const std::string& to) {
  TempDir dir;
  testing::write_file(dir.root() / "in.txt", utf8);
  auto out = testing::run_tool({"iconv", "-f", "UTF-8", "-t", to, (dir.root() / "in.txt").string()});
  return out.value_or("");
}

TEST(Subtitles, FiveEncodingsReadAlike) {
  if (!testing::have_tool("iconv")) GTEST_SKIP() << "iconv is not installed";
  // iconv writes no byte order mark when the target names its byte order, so the marks are put in
  // front by hand: FF FE for little endian, FE FF for big endian. The GBK text has no mark at all,
  // so the reader has to recognise it from its bytes.
  const std::string srt = "1\n00:00:01,000 --> 00:00:02,500\n你好，世界\n\n2\n00:00:03,000 --> 00:00:04,000\n再见\n";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"utf8", srt},
      {"utf8 with mark", "\xEF\xBB\xBF" + srt},
      {"utf16le with mark", iconv_to(srt, "UTF-16LE").insert(0, "\xFF\xFE")},
      {"utf16be with mark", iconv_to(srt, "UTF-16BE").insert(0, "\xFE\xFF")},
      {"gbk", iconv_to(srt, "GBK")},
  };
  const std::vector<SidecarCue> want = {{"你好，世界", 1000, 2500}, {"再见", 3000, 4000}};
  TempDir dir;
  for (const auto& [name, bytes] : files) {
    ASSERT_FALSE(bytes.empty()) << name;
    // Every version overwrites the same clip.srt, so neither the name nor the extension can hint
    // at the encoding.
    testing::write_file(dir.root() / "clip.srt", bytes);
    EXPECT_EQ(read_subtitle_file(dir.root() / "clip.srt"), want) << name;
  }
  // A missing file gives no cues and no error.
  EXPECT_TRUE(read_subtitle_file(dir.root() / "none.srt").empty());
}

TEST(Subtitles, FindsTheSidecarInExtensionOrder) {
  TempDir dir;
  testing::write_file(dir.root() / "clip.vtt", "WEBVTT\n");
  testing::write_file(dir.root() / "clip.ass", "");
  fs::create_directories(dir.root() / "clip.srt");  // a folder of that name is passed over
  // With the folder passed over, .vtt wins against .ass although both files are there; once
  // clip.srt is a real file it comes before both.
  EXPECT_EQ(find_sidecar_subtitle((dir.root() / "clip.mp4").string()), dir.root() / "clip.vtt");
  fs::remove(dir.root() / "clip.srt");
  // The file is empty and is still chosen: the search goes by name and file type, not by content.
  testing::write_file(dir.root() / "clip.srt", "");
  EXPECT_EQ(find_sidecar_subtitle((dir.root() / "clip.mp4").string()), dir.root() / "clip.srt");
  EXPECT_FALSE(find_sidecar_subtitle(""));
  EXPECT_FALSE(find_sidecar_subtitle("clip.mp4"));  // no folder
}

TEST(Subtitles, SubRipRules) {
  // No blank lines between cues; a number is a cue number only before a timing line (else, as
  // "2024" here, a line of the caption); equal times.
  auto cues = parse_srt_vtt("1\n00:00:01,000 --> 00:00:02,000\nfirst\n2\n00:00:03,000 --> 00:00:03,000\n"
                            "<i>Hello</i> {\\an8}world\n2024\n3\n00:00:05,000 --> 00:00:06,000\n2024\n"
                            "4\n00:00:07,000 --> 00:00:08,000\n<b></b>\n",
                            false);
  // The "2" after "first" is dropped because a timing line follows it, while "2024" is followed by
  // "3" and stays in the caption. Equal times get an end one millisecond later (3000 to 3001),
  // since a cue does not cover its own end and would otherwise never be current. The fourth cue is
  // empty once its tags are gone, so it is left out.
  EXPECT_EQ(cues, (std::vector<SidecarCue>{{"first", 1000, 2000}, {"Hello world 2024", 3000, 3001}, {"2024", 5000, 6000}}));
  // Broken time lines are skipped; the good cues stay.
  cues = parse_srt_vtt("1\n00:00:xx --> 00:00:02\nlost\n\n2\r\n00:00:03.5 --> 00:00:04\r\nkept\r\n", false);
  // The caption "lost" goes together with its broken time line. Windows line ends and a short
  // fraction after a dot are accepted: 3.5 seconds is 3500.
  EXPECT_EQ(cues, (std::vector<SidecarCue>{{"kept", 3500, 4000}}));
}

TEST(Subtitles, WebVttRules) {
  auto cues = parse_srt_vtt("WEBVTT - a title\n\nNOTE a note\n\nSTYLE\n\nintro-id\n00:01.000 --> 00:04.000 align:start\n"
                            "Line one\nline two\n\nid2\n00:05.000 --> 00:06.000\nok\n",
                            true);
  // The title, the NOTE and STYLE blocks and the cue ids must not leak into a caption. Hours may
  // be missing, settings after the end time are ignored, and caption lines are joined with one
  // blank.
  EXPECT_EQ(cues, (std::vector<SidecarCue>{{"Line one line two", 1000, 4000}, {"ok", 5000, 6000}}));
}

TEST(Subtitles, AssDialogue) {
  auto cues = parse_ass_dialogue(
      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
      "Dialogue: 0,0:00:01.00,0:00:03.50,Default,,0,0,0,,Hi, there\\Nfriend\n"
      "Dialogue: 0,0:00:04.00,0:00:05.00,Default,,0,0,0\n"
      "Dialogue: 0,bad,0:00:05.00,Default,,0,0,0,,x\n"
      "dialogue: 0,0:00:04.00,0:00:05.00,Default,,0,0,0,,case\n");
  // Only the first of four lines survives. Text is the tenth and last field, so the comma in "Hi,
  // there" belongs to it, and \N turns into a blank. The others fall out for having just eight
  // fields, an unreadable start time and a keyword in lower case.
  EXPECT_EQ(cues, (std::vector<SidecarCue>{{"Hi, there friend", 1000, 3500}}));
}

TEST(Subtitles, TimesTextsAndCurrentCue) {
  // Two parts are minutes and seconds, three add hours, and one or four are refused. The fraction
  // counts as decimal places: ",5" is 500 ms, ".25" is 250 ms, and ".1234" is cut to 123 ms. An
  // hour count too large for 64-bit milliseconds gives no value instead of wrapping round.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> times = {
      {"00:01:02,5", 62500}, {"1:02.25", 62250}, {"0:00:01.50", 1500}, {"00:00:01.5 ", 1500}, {"01:02", 62000},
      {"+1:00", 60000},      {"1:2:3:4", std::nullopt}, {"5", std::nullopt}, {"a:00", std::nullopt},
      {"1:00.1234", 60123},  {"99999999999999999:00:00", std::nullopt}};
  for (const auto& [text, ms] : times) EXPECT_EQ(parse_cue_time(text), ms) << text;
  // Removing the markup leaves several blanks in a row and a line end; runs shrink to one blank
  // and the ends are trimmed.
  EXPECT_EQ(clean_cue_text("<i>Hello</i>  {\\an8}world\n"), "Hello world");
  EXPECT_EQ(clean_cue_text("a <unclosed"), "a <unclosed");
  // 123004 ms is 2 minutes, 3 seconds and 4 ms. Hours appear only when there are some, and then
  // the minutes are padded to two digits, as the next check shows.
  EXPECT_EQ(cue_time_text(123004), "2:03.004");
  EXPECT_EQ(cue_time_text(3723004), "1:02:03.004");
  const std::vector<SidecarCue> cues{{"a", 1000, 2000}, {"b", 3000, 4000}};
  // The start belongs to the cue, so 1000 already finds the first one; 3999 is the last
  // millisecond of the second.
  EXPECT_EQ(current_cue(cues, 1000), 0u);
  EXPECT_FALSE(current_cue(cues, 2000));  // the end belongs to no cue
  EXPECT_FALSE(current_cue(cues, 2500));
  EXPECT_EQ(current_cue(cues, 3999), 1u);
}

TEST(Subtitles, CacheRereadsOnlyWhenTheFileChanges) {
  TempDir dir;
  const auto media = (dir.root() / "talk.mp4").string();
  testing::write_file(dir.root() / "talk.srt", "1\n00:00:01,000 --> 00:00:02,000\none\n");
  SidecarCueCache cache;
  EXPECT_EQ(cache.cues_for(media).size(), 1u);
  EXPECT_EQ(cache.cues_for(media).size(), 1u);
  // reads() counts real file reads, so the second call above must have been answered from the
  // cache.
  EXPECT_EQ(cache.reads(), 1u);
  // The new text is longer, so the file differs in size even if both writes fall into the same
  // tick of the file clock.
  testing::write_file(dir.root() / "talk.srt",
                      "1\n00:00:01,000 --> 00:00:02,000\none\n\n2\n00:00:03,000 --> 00:00:04,000\ntwo\n");
  EXPECT_EQ(cache.cues_for(media).size(), 2u);  // grown: the stamp moved
  EXPECT_EQ(cache.reads(), 2u);
  EXPECT_TRUE(cache.cues_for((dir.root() / "other.mp4").string()).empty());
}


// Cue texts as ffmpeg's SubRip and WebVTT decoders show them: markup goes, every other character
// stays ("<" that opens no tag, "{" that opens no style code, a caption line that is a number),
// and WebVTT's character references become their characters.
TEST(Subtitles, CueTextsAsFfmpegShowsThem) {
  // Pairs a raw caption with the text expected on screen; both format tables below use it.
  struct Case {
    const char* cue;
    const char* shown;
  };
  // A "<" opens a tag only when a name or a slash follows, so "<3" and "<<" stay. Braces go for
  // style codes such as {\an8} or {y:i} but not around ordinary words, and &amp; stays as typed
  // because SubRip has no character references.
  const Case subrip[] = {
      {"A & B < C", "A & B < C"},
      {"x < y and y > z", "x < y and y > z"},
      {"1984", "1984"},
      {"Year\n1984", "Year 1984"},
      {"<i>Hello</i> <b>bold</b> <u>u</u> <s>s</s>", "Hello bold u s"},
      {"<font color=\"#ff0000\">red</font> text", "red text"},
      {"{\\an8}top {\\b1}b{\\b0}", "top b"},
      {"{y:i}micro", "micro"},
      {"set {a, b} here", "set {a, b} here"},
      {"<<guillemets>>", "<<guillemets>>"},
      {"I <3 you", "I <3 you"},
      {"<c.yellow>unknown tag</c>", "unknown tag"},
      {"a &amp; b", "a &amp; b"},
      {"line<br>break", "line break"},
  };
  for (const auto& c : subrip) {
    std::string cue = c.cue;
    for (std::size_t at; (at = cue.find("\\n")) != std::string::npos;) cue.replace(at, 2, "\n");
    const auto cues = parse_srt_vtt("1\n00:00:01,000 --> 00:00:02,000\n" + cue + "\n", false);
    // Stops the test before cues[0] is read from an empty list.
    ASSERT_EQ(cues.size(), 1u) << c.cue;
    EXPECT_EQ(cues[0].text, c.shown) << "SubRip: " << c.cue;
  }
  // Tags have to be removed before references are decoded, or the "<c>" made from &lt;c&gt; would
  // vanish as a tag. Decoding runs once, so &amp;amp; ends as &amp; and not as a bare ampersand.
  // Braces have no meaning here and stay.
  const Case webvtt[] = {
      {"a &amp; b &lt;c&gt;", "a & b <c>"},
      {"<v Roger>Hi</v> <c.loud>there</c>", "Hi there"},
      {"1984", "1984"},
      {"x&nbsp;y", "x y"},  // a no-break space, which shows as a blank
      {"{not a code}", "{not a code}"},
      {"<i>it</i> &amp;amp;", "it &amp;"},
  };
  for (const auto& c : webvtt) {
    const auto cues = parse_srt_vtt(std::string("WEBVTT\n\n00:01.000 --> 00:02.000\n") + c.cue + "\n", true);
    ASSERT_EQ(cues.size(), 1u) << c.cue;
    EXPECT_EQ(cues[0].text, c.shown) << "WebVTT: " << c.cue;
  }
}

}  // namespace
}  // namespace wd::frame_reel
