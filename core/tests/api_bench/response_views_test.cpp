// What the response views show: colourers, hex dump, status texts, the large-body guard, the
// folding JSON line table and rows, and the name, bytes and text of a saved or copied body.
#include <gtest/gtest.h>

#include <functional>

#include "api_bench/body_view.hpp"
#include "api_bench/http_send.hpp"
#include "api_bench/json_fold.hpp"
#include "api_bench/resolve.hpp"
#include "common/text.hpp"

namespace wd::api_bench {
namespace {

using namespace colours;

// The job as (text, colour) pieces, for compact expectations.
std::vector<std::pair<std::string, std::uint32_t>> pieces(const richtext::LayoutJob& job) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  std::uint32_t at = 0;
  for (const auto& s : job.sections) {
    EXPECT_EQ(s.begin, at) << "sections cover the text without gaps";
    out.emplace_back(job.text.substr(s.begin, s.end - s.begin), s.colour);
    at = s.end;
  }
  EXPECT_EQ(at, job.text.size());
  return out;
}
using Pieces = std::vector<std::pair<std::string, std::uint32_t>>;

TEST(Colourers, JsonLine) {
  struct Case {
    const char* text;
    Pieces want;
  };
  const Case cases[] = {
      {R"("k"  : "v")", {{R"("k")", kKey}, {"  ", kText}, {":", kPunct}, {" ", kText}, {R"("v")", kString}}},
      {R"(-5 - 1e-3 TRUE true)",
       {{"-5", kNumber}, {" - ", kText}, {"1e-3", kNumber}, {" ", kText}, {"TRUE", kText}, {" ", kText},
        {"true", kLiteral}}},
      {R"("a\"b" "open)", {{R"("a\"b")", kString}, {" ", kText}, {R"("open)", kString}}},
      {"[null,{}]", {{"[", kPunct}, {"null", kLiteral}, {",", kPunct}, {"{", kPunct}, {"}", kPunct}, {"]", kPunct}}},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces(highlight_preview_line(c.text)), c.want) << c.text;
  EXPECT_TRUE(highlight_preview_line("").sections.empty());
}

TEST(Colourers, Markup) {
  struct Case {
    const char* text;
    Pieces want;
  };
  const Case cases[] = {
      {"<!-- a -->b", {{"<!-- a -->", kMuted}, {"b", kText}}},
      {"x<!-- open", {{"x", kText}, {"<!-- open", kMuted}}},
      {R"(<a href='x' b="y">t</a>)",
       {{"<", kPunct}, {"a", kLiteral}, {" ", kText}, {"href", kNumber}, {"=", kPunct}, {"'x'", kString},
        {" ", kText}, {"b", kNumber}, {"=", kPunct}, {R"("y")", kString}, {">", kPunct}, {"t", kText},
        {"<", kPunct}, {"/", kPunct}, {"a", kNumber}, {">", kPunct}}},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces(highlight_markup(c.text)), c.want) << c.text;
}

TEST(Colourers, CookieText) {
  EXPECT_EQ(pieces(highlight_cookie_text("Cookie: a=1; b=2")),
            (Pieces{{"Cookie:", kLiteral}, {" ", kText}, {"a", kKey}, {"=", kPunct}, {"1", kString}, {";", kPunct},
                    {" ", kText}, {"b", kKey}, {"=", kPunct}, {"2", kString}}));
  EXPECT_EQ(pieces(highlight_cookie_text("a; b=c")), (Pieces{{"a; b", kKey}, {"=", kPunct}, {"c", kString}}));
  EXPECT_EQ(pieces(highlight_cookie_text("  # note")), (Pieces{{"  # note", kMuted}}));
  auto crlf = highlight_cookie_text("x=1\r\ny=2\r\n");
  EXPECT_EQ(crlf.text, "x=1\ny=2\n");
  pieces(crlf);
}

TEST(Colourers, SliceKeepsColoursAcrossTheCut) {
  auto job = highlight_preview_line(R"({"key": 12345})");
  auto part = slice_text_job(job, 3, 10);
  EXPECT_EQ(pieces(part), (Pieces{{R"(ey")", kKey}, {":", kPunct}, {" ", kText}, {"12", kNumber}}));
  EXPECT_TRUE(slice_text_job(job, 5, 3).text.empty());
  EXPECT_TRUE(slice_text_job(job, 99, 120).sections.empty());
}

TEST(HexDump, RowsPaddingAndTail) {
  EXPECT_EQ(hex_dump(std::string("Hi\n\0", 4), 512), "0000  48 69 0a 00" + std::string(38, ' ') + " |Hi..|\n");
  EXPECT_EQ(hex_dump("", 512), "");
  std::string all(600, 'A');
  auto dump = hex_dump(all, 512);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 33);
  EXPECT_TRUE(dump.ends_with("\xE2\x80\xA6 88 more bytes not shown\n"));
  auto exact = hex_dump(std::string(512, 'A'), 512);
  EXPECT_EQ(std::count(exact.begin(), exact.end(), '\n'), 32);
  // The ASCII column of a short row lines up with a full row's.
  auto full = hex_dump(std::string(16, 'x'), 512);
  for (std::size_t n : {1u, 7u, 8u, 9u, 15u})
    EXPECT_EQ(hex_dump(std::string(n, 'x'), 512).find('|'), full.find('|')) << n;
}

TEST(StatusTexts, ResponseAndHistory) {
  auto response = [](std::uint16_t status, std::optional<std::string> error) {
    HttpResponseView r;
    r.status = status;
    r.status_text = "X";
    r.elapsed_ms = 12;
    r.body_bytes = 1536;
    r.error = std::move(error);
    return r;
  };
  const auto en = wd::AppLocale::En;
  EXPECT_EQ(response_status_text(en, response(204, {})), (ColouredText{"204 X \xC2\xB7 12 ms \xC2\xB7 1.5 KB", kAccent}));
  EXPECT_EQ(response_status_text(en, response(304, {})).colour, kGold);
  EXPECT_EQ(response_status_text(en, response(404, {})).colour, kErrorRed);
  EXPECT_EQ(response_status_text(en, response(500, {})).colour, kErrorRed);
  EXPECT_EQ(response_status_text(en, response(0, {})), (ColouredText{"No response", kMuted}));
  EXPECT_EQ(response_status_text(en, response(0, "Stopped")), (ColouredText{"Stopped \xC2\xB7 12 ms", kMuted}));
  EXPECT_EQ(response_status_text(en, response(0, "boom")), (ColouredText{"Error \xC2\xB7 boom", kErrorRed}));

  SendHistoryEntry e;
  e.error = "Stopped";
  EXPECT_EQ(history_status_text(en, e), (ColouredText{"Error \xC2\xB7 Stopped", kErrorRed}));
  e.error.reset();
  EXPECT_EQ(history_status_text(en, e).colour, kMuted);
  e.status = 302;
  EXPECT_EQ(history_status_text(en, e).colour, kGold);

  // Under the Chinese interface the texts this program words are Chinese; a peer's error stays
  // as it came.
  const auto zh = wd::AppLocale::ZhHans;
  EXPECT_EQ(response_status_text(zh, response(0, {})).text, "无响应");
  EXPECT_EQ(response_status_text(zh, response(0, "Stopped")).text, "已停止 \xC2\xB7 12 ms");
  EXPECT_EQ(response_status_text(zh, response(0, "boom")).text, "错误 \xC2\xB7 boom");
  const std::string refused = response_status_text(zh, response(0, unopened_credentials_error())).text;
  EXPECT_EQ(refused.find("Not sent"), std::string::npos) << refused;
  EXPECT_NE(refused.find("未发送"), std::string::npos) << refused;
}

TEST(LargeBodyGuard, SizeKindChoices) {
  HttpResponseView r;
  r.preview_kind = PreviewKind::Json;
  r.body_bytes = kLargeBodyGuard;
  std::map<std::string, std::uint64_t> allowed;
  const std::optional<std::string> id = "req";
  EXPECT_FALSE(large_body_hidden(r, false, id, allowed));
  r.body_bytes = kLargeBodyGuard + 1;
  EXPECT_TRUE(large_body_hidden(r, false, id, allowed));
  EXPECT_FALSE(large_body_hidden(r, true, id, allowed));
  allowed["req"] = response_fingerprint(r);
  EXPECT_FALSE(large_body_hidden(r, false, id, allowed));
  EXPECT_TRUE(large_body_hidden(r, false, std::nullopt, allowed));
  r.status = 201;  // a new response of the same request
  EXPECT_TRUE(large_body_hidden(r, false, id, allowed));
  for (auto kind : {PreviewKind::Image, PreviewKind::Binary}) {
    r.preview_kind = kind;
    r.body_bytes = 50'000'000;
    EXPECT_FALSE(large_body_hidden(r, false, id, {}));
  }
}

TEST(LargeBodyGuard, ReindentAndJsonSniffing) {
  EXPECT_TRUE(wants_reindent(std::string(161, 'x')));
  EXPECT_TRUE(wants_reindent(std::string(250, 'x') + "\n" + std::string(249, 'x')));
  EXPECT_FALSE(wants_reindent(std::string(160, 'x')));
  EXPECT_FALSE(wants_reindent(std::string(200, 'x') + "\n" + std::string(100, 'x') + "\n" + std::string(198, 'x')));
  EXPECT_TRUE(looks_like_json_text("  [1,2]"));
  EXPECT_FALSE(looks_like_json_text("<html>"));
}

TEST(JsonFold, LinesAndFoldEnds) {
  struct Case {
    const char* body;
    std::vector<std::uint32_t> fold_end;
  };
  const Case cases[] = {
      {"", {0}},
      {"[1, 2]", {0}},
      {"[\n  1,\n  2\n]", {3, 0, 0, 0}},
      {"{\"a\": \"{\",\n\"b\": \"\\\"[\"\n}", {2, 0, 0}},  // brackets inside strings, escaped quote
      {"{\n]\n", {0, 0}},                                    // mismatched: nothing folds
      {"{\"a\": [\n1\n],\n\"b\": 2\n}", {4, 0, 0, 0, 0}},     // two opened on line 0: the later close
      {"]\n[\n", {0, 0}},
  };
  for (const auto& c : cases) {
    auto lines = build_json_lines(c.body);
    EXPECT_EQ(lines.fold_end, c.fold_end) << c.body;
    EXPECT_EQ(lines.key, body_fingerprint(c.body));
  }
}

TEST(JsonFold, BodiesDifferingOnlyInTheMiddleGetOtherKeys) {
  // Same length, same first and last 64 bytes: a view keyed on those alone would keep the line
  // table (and the folds) of the first body for the second.
  const std::string head(64, ' '), tail(64, ' ');
  const std::string a = "[" + head + "\n{\n\"v\": 1\n}\n" + tail + "]";
  const std::string b = "[" + head + "\n{\"v\":\n 1}\n\n" + tail + "]";
  ASSERT_EQ(a.size(), b.size());
  EXPECT_NE(body_fingerprint(a), body_fingerprint(b));
  EXPECT_NE(build_json_lines(a).fold_end, build_json_lines(b).fold_end);
  EXPECT_EQ(body_fingerprint(a), body_fingerprint(std::string(a)));
}

TEST(JsonFold, RowsFoldingAndWrapping) {
  const std::string body = "[\n  1,\n  2\n],";
  auto lines = build_json_lines(body);
  JsonFoldState fold;
  auto open = build_json_rows(lines, body, fold, 80);
  EXPECT_EQ(open.size(), 4u);
  EXPECT_EQ(open.total_visual_lines(), 4u);
  fold.folded.insert(0);
  auto closed = build_json_rows(lines, body, fold, 80);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed.row(0).folded);
  EXPECT_EQ(json_row_text(lines, body, closed.row(0)), "[ \xE2\x80\xA6 ],");
  EXPECT_NE(open.fold_key, closed.fold_key);

  // A 200-character line at 80 per visual line takes 3; visual line 4 is the next row.
  const std::string wide = std::string(200, 'x') + "\n\xC3\xA4";
  auto wl = build_json_lines(wide);
  auto rows = build_json_rows(wl, wide, {}, 80);
  EXPECT_EQ(rows.row(0).visual_lines, 3);
  EXPECT_EQ(rows.row(1).visual_lines, 1);
  EXPECT_EQ(rows.row_of_visual_line(2), 0u);
  EXPECT_EQ(rows.row_of_visual_line(3), 1u);
  // A line of more visual lines than 16 bits count (a minified body of some megabytes) keeps them
  // all: the view would end it at the 65,535th.
  const std::string longest(70000, 'z');
  const auto ll = build_json_lines(longest, false);
  const auto long_rows = build_json_rows(ll, longest, {}, 1);
  EXPECT_EQ(long_rows.row(0).visual_lines, 70000u);
  EXPECT_EQ(long_rows.total_visual_lines(), 70000u);

  // A body that only shares the fingerprint reuses the table; lines off character boundaries
  // show empty.
  EXPECT_EQ(json_line_text(wl, std::string(200, 'y') + "\xC3\xA4y", 1), "");
}

// Each line's character count is the number of characters it holds, for lines of every length
// around the eight-byte steps with characters of one to four bytes at every place.
TEST(JsonFold, EachLineCountsTheCharactersItHolds) {
  const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::string body;
  std::vector<std::uint32_t> want;
  for (std::size_t length = 0; length < 24; ++length)
    for (std::size_t p = 0; p < 4; ++p) {
      std::string line;
      std::uint32_t chars = 0;
      for (std::size_t i = 0; i < length; ++i, ++chars) line += pieces[(i + p) % 4];
      body += line + "\n";
      want.push_back(chars);
    }
  const JsonLines lines = build_json_lines(body, false);
  EXPECT_EQ(lines.chars, want);
}

// A place far into a long line is found from the line table's marks: the same byte offset as
// stepping the line's characters from its start, at and around each mark, past the end, on a
// short line without marks and on a long line between others.
TEST(JsonFold, CharacterOffsetsInALongLineAreThoseCountedFromItsStart) {
  std::string wide;
  for (int i = 0; wide.size() <= kMarkedLineBytes + 5000; ++i) wide += i % 3 == 0 ? "x" : i % 3 == 1 ? "\xC3\xA9" : "\xE2\x82\xAC";
  const std::string body = "short \xC3\xA9\n" + wide + "\r\nend";
  const JsonLines lines = build_json_lines(body, false);
  ASSERT_EQ(lines.marks.size(), 1u);
  ASSERT_EQ(lines.marks[0].line, 1u);
  for (std::size_t i : {0, 1, 2}) {
    const std::string_view text = json_line_text(lines, body, i);
    const std::size_t chars = lines.chars[i];
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, kLineMarkChars - 1, kLineMarkChars, kLineMarkChars + 1,
                          3 * kLineMarkChars + 7, chars - 1, chars, chars + 5})
      EXPECT_EQ(json_char_offset(lines, body, i, n), utf8_prefix(text, n).size()) << "line " << i << ", character " << n;
  }
}

// The line table keeps each line's character count, so rows for a new wrap width or fold set do
// not read the body again: rows made from the kept counts are the rows counted from the body, for
// every kind of line (line ends, multi-byte and broken UTF-8, long lines, folded blocks).
TEST(JsonFold, RowsFromTheKeptCountsAreTheRowsCountedFromTheBody) {
  const struct {
    const char* what;
    std::string body;
    bool blocks;
  } cases[] = {
      {"empty", "", true},
      {"one line", "[1, 2]", true},
      {"blocks", "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": \"\xC3\xA9t\xC3\xA9\"\n}\n", true},
      {"CRLF and a bare CR", "[\r\n  \"x\",\r\n\r\n  \"y\"\r\n]\r", true},
      {"multi-byte and broken bytes", "caf\xC3\xA9 \xE2\x82\xAC\n\xFF\xFE bad\n\xE2\x82 cut\n\xF0\x9F\x98\x80", false},
      {"a long line", std::string(250, 'x') + "\n" + std::string(90, 'y') + "\xC3\xA4\n", false},
      {"line ends only", "\n\n\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const JsonLines lines = build_json_lines(c.body, c.blocks);
    ASSERT_EQ(lines.chars.size(), lines.line_count());
    JsonLines counted = lines;
    counted.chars.clear();
    std::vector<JsonFoldState> folds(1);
    for (std::size_t i = 0; i < lines.line_count(); ++i)
      if (lines.fold_end[i] != 0) folds.push_back({{static_cast<std::uint32_t>(i)}, 0});
    for (const auto& fold : folds)
      for (std::size_t wrap : {1, 3, 80}) {
        const JsonRows kept = build_json_rows(lines, c.body, fold, wrap);
        const JsonRows read = build_json_rows(counted, c.body, fold, wrap);
        EXPECT_EQ(kept.rows, read.rows) << "wrap " << wrap << ", folds " << fold.folded.size();
        EXPECT_EQ(kept.prefix, read.prefix) << "wrap " << wrap << ", folds " << fold.folded.size();
      }
  }
}

TEST(SaveAndCopy, NamesBytesAndMessages) {
  auto make = [](PreviewKind kind, std::string type, std::string disposition) {
    HttpResponseView r;
    r.preview_kind = kind;
    r.content_type = std::move(type);
    r.content_disposition = std::move(disposition);
    return r;
  };
  struct Case {
    HttpResponseView r;
    const char* name;
  };
  const Case cases[] = {
      {make(PreviewKind::Binary, "", ""), "response.bin"},
      {make(PreviewKind::Binary, "", R"(attachment; filename="a b.zip")"), "a b.zip"},
      {make(PreviewKind::Binary, "", R"(attachment; filename="../../.bashrc")"), ".bashrc"},
      {make(PreviewKind::Binary, "", R"(attachment; filename="C:\x\evil.exe")"), "evil.exe"},
      {make(PreviewKind::Json, "", R"(attachment; filename="..")"), "response.json"},
      {make(PreviewKind::Text, "", "attachment; filename=\"a\x01\x1b.txt\""), "a.txt"},
      {make(PreviewKind::Image, "image/JPEG", ""), "response.jpg"},
      {make(PreviewKind::Image, "image/x-icon", ""), "response.bin"},
      {make(PreviewKind::Html, "", ""), "response.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(save_file_name(c.r), c.name) << c.r.content_disposition;

  HttpResponseView r = make(PreviewKind::Json, "application/json", "");
  r.body = std::make_shared<const std::string>("{\"cut\"");
  r.body_raw = std::make_shared<const Bytes>(Bytes{'r', 'a', 'w'});
  r.body_truncated = true;
  auto copy = body_copy(r);
  EXPECT_EQ(copy.text, "{\"cut\"");
  EXPECT_EQ(copy.message, "ApiBench: Copied preview only \xC2\xB7 re-send, then Copy for the full body");
  EXPECT_FALSE(body_bytes_to_save(r)) << "a cut body is never saved as if it were whole";
  r.body_full = std::make_shared<const Bytes>(Bytes(2048, 'z'));
  EXPECT_EQ(body_bytes_to_save(r), std::string(2048, 'z'));
  EXPECT_EQ(body_copy(r).message, "ApiBench: Copied the whole body (2 KB)");
  r.body_full.reset();
  r.body_truncated = false;
  EXPECT_EQ(body_copy(r).message, "ApiBench: Copied response body");
  EXPECT_EQ(body_copy(r, AppLocale::ZhHans).message, "ApiBench: 已复制响应正文");
  EXPECT_EQ(body_bytes_to_save(r), "{\"cut\"");
  r.body = std::make_shared<const std::string>();
  EXPECT_EQ(body_bytes_to_save(r), "raw");

  HttpResponseView bin = make(PreviewKind::Binary, "", "");
  bin.body_bytes = 2048;
  bin.body_truncated = true;
  EXPECT_EQ(binary_card_text(bin), "download.bin \xC2\xB7 application/octet-stream \xC2\xB7 2 KB (preview truncated)");
}

// A large body whose whole waits on disk while it is read back: Copy leaves the clipboard as it is
// and Save as says it is being read (not "only part was kept", which asks to send again); once
// read both take the whole body, and when the read failed they tell what was kept.
TEST(SaveAndCopy, AWholeBodyBeingReadBackIsNotCopiedOrSavedAsAPreview) {
  const std::string whole(6 << 20, 't');
  HttpResponseView r;
  r.preview_kind = PreviewKind::Text;
  r.body = std::make_shared<const std::string>();
  r.body_raw = std::make_shared<const Bytes>(whole.begin(), whole.begin() + kRawBodyLimit);
  r.body_bytes = whole.size();
  r.body_truncated = true;
  r.body_file = std::make_shared<HttpResponseView::BodyFile>();
  struct Case {
    const char* what;
    std::function<void()> step;
    bool to_clipboard;
    std::string message;
    TextKey save_refusal;
  };
  const Case cases[] = {
      {"being read", [] {}, false, "ApiBench: The whole body is still being read from disk: try again in a moment",
       TextKey::the_whole_body_is_still},
      {"read", [&] { r.body_full = std::make_shared<const Bytes>(whole.begin(), whole.end()); }, true,
       "ApiBench: Copied the whole body (6 MB)", TextKey::only_part_of_this_response},
      {"read failed",
       [&] {
         r.body_full.reset();
         r.body_file.reset();
       },
       true, "ApiBench: Copied preview only \xC2\xB7 re-send, then Copy for the full body",
       TextKey::only_part_of_this_response},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.step();
    const BodyCopy copy = body_copy(r);
    EXPECT_EQ(copy.to_clipboard, c.to_clipboard);
    EXPECT_EQ(copy.message, c.message);
    EXPECT_EQ(body_bytes_to_save(r).has_value(), r.body_full.has_value());
    if (!r.body_full) {
      EXPECT_EQ(body_save_refusal(r), c.save_refusal);
    }
  }
}

// A whole body that went back to disk leaves only its first bytes with the record, and a view
// that showed it whole marked it uncut: until it is read back (or when it cannot be), Save as
// refuses instead of writing those first bytes as the whole body.
TEST(SaveAndCopy, AWholeBodyBackOnDiskIsNotSavedFromItsFirstBytes) {
  const std::string whole(3 << 20, 'w');
  for (const PreviewKind kind : {PreviewKind::Binary, PreviewKind::Image, PreviewKind::Json}) {
    SCOPED_TRACE(static_cast<int>(kind));
    HttpResponseView r;
    r.preview_kind = kind;
    r.body = std::make_shared<const std::string>(kind == PreviewKind::Json ? whole : std::string());
    r.body_raw = std::make_shared<const Bytes>(whole.begin(), whole.begin() + kRawBodyLimit);
    r.body_bytes = whole.size();
    r.body_full = std::make_shared<const Bytes>(whole.begin(), whole.end());
    EXPECT_TRUE(body_bytes_to_save(r) == whole);
    r.body_full.reset();
    EXPECT_TRUE(body_is_cut(r));
    EXPECT_FALSE(body_bytes_to_save(r)) << "the first bytes were saved as the whole body";
    // Raw bytes that are the whole body are saved as they are.
    r.body_raw = std::make_shared<const Bytes>(whole.begin(), whole.end());
    EXPECT_FALSE(body_is_cut(r));
    EXPECT_TRUE(body_bytes_to_save(r));
  }
}

}  // namespace
}  // namespace wd::api_bench
