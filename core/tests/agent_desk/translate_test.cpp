// In-place translation: the package tag scanner and write-back, PDF strings, reply reading, and
// the translate_file tool against a scripted chat server, checked with LibreOffice, qpdf and
// pdftotext.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/office_text.hpp"
#include "agent_desk/ooxml_edit.hpp"
#include "agent_desk/pdf_translate.hpp"
#include "agent_desk/translate.hpp"
#include "office_fixture.hpp"
#include "paper_turn/convert.hpp"
#include "platform/platform.hpp"
#include "support/office_run.hpp"
#include "support/loopback_server.hpp"

namespace {

using namespace office_fixture;
using ojson = nlohmann::ordered_json;
namespace pt = wd::paper_turn;

TEST(PackageScanner, TagsElementsAndEscapes) {
  // The needle has to match a whole element name: <w:pPr/> fills offsets 0 to 7 and is passed
  // over, so the hit is at 8. In the next line w:tab (8 characters) and w:tbl (7) share the prefix
  // w:t and are passed over too, which gives 15.
  EXPECT_EQ(ad::find_tag_start("<w:pPr/><w:p a=\"1\">", 0, "w:p"), 8u);
  EXPECT_EQ(ad::find_tag_start("<w:tab/><w:tbl><w:t>", 0, "w:t"), 15u);
  EXPECT_FALSE(ad::find_tag_start("<w:p", 0, "w:p"));  // nothing after the needle
  const std::string nested = "<a><a/><a x='>'>in</a></a>tail";
  // The returned pair is start and exclusive end. The self-closing <a/> adds no depth, and the '>'
  // inside the quoted attribute value does not end its tag, so the match runs to the second </a>
  // and leaves out the four characters of "tail".
  EXPECT_EQ(ad::find_element(nested, 0, "a"), std::make_pair(std::size_t(0), nested.size() - 4));
  EXPECT_FALSE(ad::find_element("<a>open", 0, "a"));
  // Unescaping is a single pass: &amp;lt; becomes the text &lt; and is not decoded again to '<'.
  // Numeric references such as &#65; are left as they are written.
  EXPECT_EQ(ad::xml_unescape_text("a &amp;lt; &#65; &quot;&apos;&gt;"), "a &lt; &#65; \"'>");
  // Double quotes are escaped along with &, < and >, while the apostrophe and the newline pass
  // through unchanged.
  EXPECT_EQ(ad::xml_escape_text("a&b<c>\"d'\n"), "a&amp;b&lt;c&gt;&quot;d'\n");
  for (const char* skipped : {"word/_rels/document.xml.rels", "_rels/.rels", "[Content_Types].xml", "docProps/core.xml",
                              "customXml/item1.xml", "Word\\_RELS\\x.xml"})
    EXPECT_TRUE(ad::is_skipped_part(skipped)) << skipped;
  // Part names are compared without regard to case and with either slash, as the skipped
  // "Word\_RELS\x.xml" above also shows. The extension lookup below is strict instead: "DOCX"
  // gives no kind, so a caller has to lower-case the extension first.
  EXPECT_FALSE(ad::is_skipped_part("Word\\Document.XML"));
  EXPECT_EQ(ad::office_kind_from_ext("docx"), ad::OfficeKind::Docx);
  EXPECT_FALSE(ad::office_kind_from_ext("DOCX"));
  EXPECT_FALSE(ad::office_kind_from_ext("xlsm"));

  // Runs of one paragraph form one text; the translation goes to the first run.
  const std::string para =
      "<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">lo</w:t></w:r></w:p>"
      "<w:p><w:r><w:t> Tom &amp; Jerry </w:t></w:r></w:p><w:p><w:r><w:tab/><w:t/></w:r></w:p>";
  // The third paragraph holds just a tab and a self-closing <w:t/>, so it has no text and forms no
  // group; hence two groups and not three.
  auto groups = ad::collect_text_groups(para, "w:p", "w:t");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].text, "Hello");
  EXPECT_EQ(groups[1].text, " Tom & Jerry ");
  // The map is keyed by the exact unescaped group text, outer spaces included. "Bonjour" goes into
  // the first run and the second run's text is emptied, but its element, bold property and
  // xml:space attribute remain. The new text is escaped on the way in.
  EXPECT_EQ(ad::apply_group_translations(para, "w:p", "w:t", {{"Hello", "Bonjour"}, {" Tom & Jerry ", "<\"T&J'>"}}),
            "<w:p><w:r><w:t>Bonjour</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\"></w:t></w:r></w:p>"
            "<w:p><w:r><w:t>&lt;&quot;T&amp;J'&gt;</w:t></w:r></w:p><w:p><w:r><w:tab/><w:t/></w:r></w:p>");

  // name attributes: the plain-text search also hits the tail of uniqueName when it comes first.
  const std::string cols = "<tableColumn id=\"1\" uniqueName=\"1\" name=\"Region\"/><tableColumn id=\"2\" name=\"Q1 &amp; Q2\"/>";
  auto attrs = ad::collect_name_attributes(cols, "tableColumn");
  // For the first column the value must be Region and not the 1 of uniqueName: its capital N keeps
  // it from matching a lower-case name= search.
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0].value, "Region");  // "name=" in its own case only
  EXPECT_EQ(attrs[1].value, "Q1 & Q2");
  // Attribute values are unescaped for the lookup and escaped again when written: "Q1 &amp; Q2" is
  // found under the key "Q1 & Q2". A column with no entry in the map, here Region, keeps its
  // bytes.
  EXPECT_EQ(ad::apply_name_attribute_translations(cols, "tableColumn", {{"Q1 & Q2", "T1 & T2"}}),
            "<tableColumn id=\"1\" uniqueName=\"1\" name=\"Region\"/><tableColumn id=\"2\" name=\"T1 &amp; T2\"/>");
}

TEST(PackageScanner, FragmentsAndWriteBackKeepEverythingElse) {
  // Each paragraph is a case of its own: a word split over two runs, digits alone, digits with a
  // unit, a paragraph nested in a text box, a field instruction beside text, a repeat of an
  // earlier text, and a last paragraph that is not closed.
  const std::string body =
      "<w:document><w:body><w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>2024</w:t></w:r></w:p><w:p><w:r><w:t>12 kg</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Outer </w:t><w:txbxContent><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:txbxContent></w:r></w:p>"
      "<w:p><w:r><w:instrText>PAGE</w:instrText><w:t>&#169; Acme</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:t>open</w:t></w:r></w:body></w:document>";
  std::string image(3000, '\0');
  // 7 and 256 have no common factor, so the 3000 bytes run through all 256 byte values, zero
  // included. Any text handling of the image on its way through the rebuild would show up as a
  // difference.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  auto w = pt::ZipWriter::create_in_memory();
  ASSERT_TRUE(w);
  // This part and docProps/core.xml hold a well-formed paragraph with the text Hello. They are
  // bait: if the list of skipped parts were not applied, Hello would be collected from them and
  // rewritten in them.
  ASSERT_TRUE(w->add("[Content_Types].xml", "<Types><w:p><w:t>Hello</w:t></w:p></Types>", 8));
  // The backslash and the mixed case test that the main document is still recognised; further
  // down, the entry must come back under this very name.
  ASSERT_TRUE(w->add("Word\\Document.XML", body, 8));
  ASSERT_TRUE(w->add("docProps/core.xml", "<w:p><w:t>Hello</w:t></w:p>", 8));
  ASSERT_TRUE(w->add("word/media/image1.png", image, 0));
  ASSERT_TRUE(w->add("word/media/", "", 0));
  const std::string package = *w->finish_bytes();

  auto fragments = ad::collect_office_fragments(package, ad::OfficeKind::Docx);
  ASSERT_TRUE(fragments) << fragments.error();
  // "2024" has no letters and is left out, while "12 kg" is kept. The text box paragraph is joined
  // to the one around it as "Outer inner". The field instruction PAGE is not text, the unclosed
  // paragraph gives nothing, and the second Hello is listed again, so duplicates are not merged
  // here.
  EXPECT_EQ(*fragments, (std::vector<std::string>{"Hello", "12 kg", "Outer inner", "&#169; Acme", "Hello"}));

  // The map covers two of the texts. The others, such as "Outer inner", must come through without
  // a change.
  auto rebuilt = ad::apply_office_translations(package, ad::OfficeKind::Docx, {{"Hello", "Bonjour"}, {"12 kg", "12 Kilo"}});
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  auto zip = pt::ZipReader::open_bytes(*rebuilt);
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->count(), 5u);
  std::vector<std::string> names;
  for (std::uint64_t i = 0; i < 5; ++i) names.push_back(zip->info(i).name);
  // Entry order counts as well as the names: the reads below address entries by index, and the
  // directory entry has to survive.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "Word\\Document.XML", "docProps/core.xml",
                                             "word/media/image1.png", "word/media/"}));
  EXPECT_EQ(zip->read(0).data, "<Types><w:p><w:t>Hello</w:t></w:p></Types>");
  // The expected part is made from the original by four replacements, so a stray change anywhere
  // else in the document makes the comparison fail. The counts are the lengths of the replaced
  // pieces: <w:t>Hel</w:t> is 5 + 3 + 6 = 14 characters.
  std::string expected = body;
  expected.replace(expected.find("<w:t>Hel</w:t>"), 14, "<w:t>Bonjour</w:t>");
  expected.replace(expected.find("<w:t>lo</w:t>"), 13, "<w:t></w:t>");
  expected.replace(expected.find("<w:t>12 kg"), 10, "<w:t>12 Kilo");
  // Both occurrences of Hello are translated from the one map entry. Searching from the end finds
  // the later paragraph, and 16 covers just <w:t>Hello</w:t>, so the closing tags in the needle
  // stay.
  expected.replace(expected.rfind("<w:t>Hello</w:t></w:r></w:p><w:p>"), 16, "<w:t>Bonjour</w:t>");
  EXPECT_EQ(zip->read(1).data, expected);
  EXPECT_EQ(zip->read(2).data, "<w:p><w:t>Hello</w:t></w:p>");
  EXPECT_EQ(zip->read(3).data, image);
  EXPECT_EQ(zip->info(3).method, 0);  // stored stays stored

  // rfind with position 0 looks at the start of the string alone, so this is a prefix test; the
  // rest of the message is left open. The same form is used for error texts further down.
  EXPECT_EQ(ad::collect_office_fragments("not a zip", ad::OfficeKind::Docx).error().rfind("open zip: ", 0), 0u);

  // A workbook: shared strings with rich runs; sheet and table column names stay (formulas use them).
  const std::string book = zip_of({
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Q1 &quot;&amp;&quot; Q2\" sheetId=\"1\"/></sheets></workbook>"},
      {"xl/sharedStrings.xml", "<sst><si><t>A</t></si><si><r><t>B</t></r><r><rPr/><t>C</t></r></si><si><t>42</t></si></sst>"},
      {"xl/tables/table1.xml", "<table><tableColumns><tableColumn id=\"1\" uniqueName=\"1\" name=\"Total\"/>"
                               "<tableColumn id=\"2\" name=\"Region\"/></tableColumns></table>"},
  });
  auto cells = ad::collect_office_fragments(book, ad::OfficeKind::Xlsx);
  ASSERT_TRUE(cells) << cells.error();
  // In shared strings one <si> is one unit, so the rich runs B and C are read as "BC". The cell
  // text 42 has no letters and is dropped, and neither the sheet name nor the column names appear.
  EXPECT_EQ(*cells, (std::vector<std::string>{"A", "BC"}));
  // The map names the sheet on purpose: even with a translation at hand, the sheet name must not
  // be written, since formulas refer to it.
  auto new_book = ad::apply_office_translations(book, ad::OfficeKind::Xlsx, {{"Q1 \"&\" Q2", "T1 & T2"}, {"BC", "bc"}});
  auto bz = pt::ZipReader::open_bytes(*new_book);
  EXPECT_EQ(bz->read(0).data, "<workbook><sheets><sheet name=\"Q1 &quot;&amp;&quot; Q2\" sheetId=\"1\"/></sheets></workbook>");
  EXPECT_EQ(bz->read(1).data, "<sst><si><t>A</t></si><si><r><t>bc</t></r><r><rPr/><t></t></r></si><si><t>42</t></si></sst>");

  // write_file_via_temp: the temporary file beside the target, gone after the rename.
  const fs::path dir = fresh_dir("via_temp");
  put_file(dir / "report.docx", "old");
  ASSERT_TRUE(ad::write_file_via_temp(dir / "report.docx", "new"));
  EXPECT_EQ(file_bytes(dir / "report.docx"), "new");
  EXPECT_FALSE(fs::exists(dir / "report.docx.agentdesk-tr.tmp"));
  // A hard link to the old file elsewhere keeps the old bytes.
  fs::create_hard_link(dir / "report.docx", dir / "linked.docx");
  // The link tells a replaced file from one overwritten in place. A rename gives the name
  // report.docx to a new file, so linked.docx still reads "new"; writing into the existing file
  // would have changed both names at once.
  ASSERT_TRUE(ad::write_file_via_temp(dir / "report.docx", "newer"));
  EXPECT_EQ(file_bytes(dir / "report.docx"), "newer");
  EXPECT_EQ(file_bytes(dir / "linked.docx"), "new");
}

TEST(PdfStrings, DecodeAndEncode) {
  // Without a byte order mark a string is read one byte per character, and E9 is é.
  EXPECT_EQ(ad::decode_pdf_text("Caf\xE9"), "Café");
  // FE FF marks big-endian UTF-16. The pair D83D DE00 combines to 10000 + (3D shifted left by 10
  // bits) + 200 = 1F600 in hex, the emoji. The lone high surrogate D800 at the end becomes the
  // replacement character, EF BF BD in UTF-8. The explicit length is needed because the literal
  // contains zero bytes.
  EXPECT_EQ(ad::decode_pdf_text(std::string("\xFE\xFF\x00\x41\xD8\x3D\xDE\x00\xD8\x00", 10)), "A😀\xEF\xBF\xBD");
  EXPECT_EQ(ad::decode_pdf_text(std::string("\xFF\xFE\x41\x00", 4)), "A");
  // The form of the original string decides the output together with the new text. No mark in the
  // original and an ASCII translation give plain bytes.
  auto ascii = ad::encode_pdf_translation("Caf\xE9", "Coffee");
  EXPECT_EQ(ascii.bytes, "Coffee");
  EXPECT_FALSE(ascii.hex);
  // Text beyond ASCII switches to UTF-16 with a mark, here 5496 and 5561 for the two characters,
  // and asks for the hex string form.
  auto cjk = ad::encode_pdf_translation("Coffee", "咖啡");
  EXPECT_EQ(cjk.bytes, std::string("\xFE\xFF\x54\x96\x55\x61", 6));
  EXPECT_TRUE(cjk.hex);
  // An original that already carried the mark keeps that encoding even for a plain "B".
  auto bom = ad::encode_pdf_translation(std::string("\xFE\xFF\x00\x41", 4), "B");
  EXPECT_EQ(bom.bytes, std::string("\xFE\xFF\x00\x42", 4));
}

TEST(TranslationReplies, SlotsLanguagesAndLineBreaks) {
  using V = std::vector<std::string>;
  // One reply of the model, the number of items that were sent, and the expected slots. An empty
  // slot means the item got no translation; nullopt means the whole reply is unusable.
  struct Case {
    std::string reply;
    std::size_t n;
    std::optional<V> slots;
  };
  // Prose before the array is allowed, and two strings for three items leave the last slot empty,
  // but one for three is refused. Once objects with an index appear, a bare string such as "A" is
  // not placed. Objects without an index, or with index 5 when there is one item, are dropped
  // while the rest is kept.
  const Case cases[] = {
      {"Sure! [\"a\", \"b\"]", 3, V{"a", "b", ""}},
      {"[\"a\"]", 3, std::nullopt},
      {"[{\"i\":1,\"t\":\"B\"}, \"A\"]", 2, V{"", "B"}},
      {"[{\"t\":\"x\"}, {\"i\":0,\"t\":\"y\"}]", 2, V{"y", ""}},
      {"[\"a\",\"b\"] see [1]", 2, std::nullopt},
      {"no array", 1, std::nullopt},
      {"] [", 1, std::nullopt},
      {"[{\"i\":5,\"t\":\"x\"},{\"i\":0,\"t\":\"z\"}]", 1, V{"z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ad::parse_translation_reply(c.reply, c.n), c.slots) << c.reply;

  // Language codes are trimmed and matched in any case; a name that is not a known code, such as
  // Italiano, is passed on as given.
  EXPECT_EQ(ad::target_language_name(" EN "), "English");
  EXPECT_EQ(ad::target_language_name("zh-CN"), "简体中文");
  EXPECT_EQ(ad::target_language_name("Italiano"), "Italiano");
  // With no language asked for, Chinese text goes to English and other text to Chinese. Text
  // without letters, like "123", also ends at Chinese.
  EXPECT_EQ(ad::detect_target_language({"这是中文文档", "第二段"}), "English");
  EXPECT_EQ(ad::detect_target_language({"An English text"}), "简体中文");
  EXPECT_EQ(ad::detect_target_language({"123"}), "简体中文");
  // A blank translation falls back to the source, so a unit is not wiped out by an empty answer.
  EXPECT_EQ(ad::finish_translation("  ", "src"), "src");
  // A written-out backslash-n is turned into a real line break when the source has breaks and the
  // answer has none. In the next case the answer already has a real break, so its trailing
  // backslash-n is kept as text; in the one after that the source has no break at all.
  EXPECT_EQ(ad::finish_translation("a\\nb", "x\r\ny"), "a\nb");
  EXPECT_EQ(ad::finish_translation("a\nb\\n", "x\ny"), "a\nb\\n");
  EXPECT_EQ(ad::finish_translation("a\\nb", "xy"), "a\\nb");
  // Items are sent one per line behind their index, so a break inside an item, CRLF here, has to
  // be folded into a written-out backslash-n. finish_translation undoes this on the way back.
  EXPECT_EQ(ad::translation_items_text({"one\r\ntwo", "x"}), "0: one\\ntwo\n1: x\n");
}

// A chat server that translates by upper-casing every item; `script` may replace replies.
struct Translator {
  wd::testsupport::LoopbackServer server;
  std::vector<std::string> script;  // replies used first, in order
  // Atomic so that the request handler can count while the test's own thread reads and resets the
  // value. It also serves as the index into script, so a test that sets a new script resets it to
  // 0 first.
  std::atomic<int> calls{0};
  Translator() {
    // The handler keeps a pointer to this object, so a Translator has to stay where it was built
    // while the server can still answer.
    server.route("/v1/chat/completions", [this](const wd::testsupport::RecordedRequest& r) {
      const int n = calls++;
      std::string content;
      if (n < static_cast<int>(script.size())) {
        content = script[static_cast<std::size_t>(n)];
      } else {
        auto body = nlohmann::json::parse(r.body);
        const std::string user = body["messages"][1]["content"];
        nlohmann::json out = nlohmann::json::array();
        // The first line of the user message is an introduction and is skipped; the item lines
        // after it have the form written by translation_items_text, "0: text".
        std::size_t pos = user.find('\n') + 1;
        // Each item line ends with a newline, so after the last one pos equals the message size
        // and the loop stops.
        while (pos < user.size()) {
          std::size_t nl = user.find('\n', pos);
          std::string line = user.substr(pos, nl - pos);
          std::size_t colon = line.find(": ");
          std::string t = line.substr(colon + 2);
          // The cast to unsigned char is required, since toupper is undefined for negative values.
          // Upper-casing works on single bytes, so Chinese text comes back unchanged and counts as
          // not translated.
          for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          // The index is sent back with each text, so the tool can place the answers by number and
          // not by position.
          out.push_back({{"i", std::stoi(line.substr(0, colon))}, {"t", t}});
          pos = nl + 1;
        }
        content = out.dump();
      }
      // The nested braces build a choices array with one object, whose message holds the content
      // string, as a chat completion is laid out.
      nlohmann::json reply = {{"choices", {{{"message", {{"content", content}}}}}}};
      return wd::testsupport::reply(200, reply.dump(), {{"Content-Type", "application/json"}});
    });
  }
  ad::EnvMap env() const {
    // The base address ends in a slash here and has none in the test with the chat's own endpoint;
    // both have to reach the same route.
    return {{"AGENTDESK_CHAT_PROVIDER", "open_ai"}, {"OPENAI_BASE_URL", server.url("/v1/")}, {"OPENAI_API_KEY", "k"},
            {"OPENAI_MODEL", "m"}};
  }
};

// Returns nullopt when the program is not installed or does not start. A program that ran and
// failed still gives a result, so callers check exit_code themselves.
std::optional<wd::platform::ProcessResult> run(std::vector<std::string> argv) {
  auto exe = wd::platform::find_program(argv[0]);
  if (!exe) return std::nullopt;
  argv[0] = exe->string();
  wd::platform::ProcessSpec spec;
  spec.argv = argv;
  spec.timeout = std::chrono::seconds(180);
  auto r = wd::platform::run_process(spec);
  if (!r) return std::nullopt;
  return *r;
}

// The ampersand goes through escaping in the package formats, the table gives the workbook cells,
// and the Chinese line makes the PDF writer use a composite font.
const std::string kMarkdown =
    "# Quarterly report\n\nRevenue grew in every region & market.\n\n| Region | Revenue |\n|---|---|\n| North | 120 |\n\n"
    "中文段落\n";

TEST(TranslateTool, OfficeFilesAndPdfInPlace) {
  Translator tr;
  const fs::path p = fresh_dir("translate");
  for (const char* name : {"doc.docx", "book.xlsx", "deck.pptx", "paper.pdf"}) {
    const auto format = *pt::doc_format_of(name);
    ASSERT_TRUE(pt::write_from_markdown(kMarkdown, format, p / name)) << name;
  }
  // The CJK paragraph is drawn in a composite font: its strings are glyph ids, not text.
  auto pdf_fragments = ad::collect_pdf_fragments(file_bytes(p / "paper.pdf"));
  ASSERT_TRUE(pdf_fragments) << pdf_fragments.error();
  // Bytes with the high bit set would mean that glyph codes of the Chinese paragraph had been
  // taken for text and offered for translation.
  for (const auto& f : *pdf_fragments)
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](char c) { return (c & 0x80) == 0; })) << f;
  EXPECT_NE(std::find(pdf_fragments->begin(), pdf_fragments->end(), "# Quarterly report"), pdf_fragments->end());
  EXPECT_EQ(ad::collect_pdf_fragments("%PDF-1.4 broken").error().rfind("pdf: ", 0), 0u);

  Turn t(p);
  t.ctx.env = tr.env();
  // Permission is checked before anything else happens to the file: with filesystem access not yet
  // granted, the call is answered with the blocked message.
  EXPECT_EQ(t.call("translate_file", {{"path", "doc.docx"}}).text.rfind("blocked: Always allow `filesystem`", 0), 0u);
  t.ctx.allow.filesystem = true;
  auto checkpoint = ad::begin_checkpoint(p, "chat_1");
  ASSERT_TRUE(checkpoint);
  t.ctx.checkpoint = &*checkpoint;
  // The tool also answers to the name translate_doc. path and paths are given together, with
  // doc.docx repeated and a number and an empty string among the names; the call must still
  // succeed for the four real files.
  auto r = t.call("translate_doc", {{"path", "doc.docx"},
                                    {"paths", ojson::array({"doc.docx", "book.xlsx", 5, "", "deck.pptx", "paper.pdf"})},
                                    {"to", "de"}});
  ASSERT_TRUE(r.ok) << r.text;
  const auto lines = r.text;
  EXPECT_NE(lines.find("doc.docx: translated "), std::string::npos) << lines;
  EXPECT_NE(lines.find(" unit(s) → Deutsch (in place).\nbook.xlsx: translated "), std::string::npos) << lines;
  EXPECT_NE(lines.find("paper.pdf: translated "), std::string::npos) << lines;
  EXPECT_NE(lines.find("(in place). PDF: layout is kept; CJK in a Latin-only font may show as boxes."), std::string::npos);
  // The CJK paragraph's glyph-coded strings are counted as left as they were.
  EXPECT_NE(lines.find("more text string(s) drawn through composite or subset fonts could not be translated and stay as "
                       "they were (page 1)."),
            std::string::npos)
      << lines;
  // The PDF must be noted in the checkpoint, so that the state before the in-place write can be
  // restored.
  EXPECT_TRUE(checkpoint->recorded.count("paper.pdf"));
  for (const char* name : {"doc.docx", "book.xlsx", "deck.pptx", "paper.pdf"})
    EXPECT_FALSE(fs::exists(p / (std::string(name) + ".agentdesk-tr.tmp")));
  // The Word document reads back translated; the CJK paragraph stayed as the model left it.
  auto text = ad::read_document_text(p / "doc.docx");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("QUARTERLY REPORT"), std::string::npos) << *text;
  EXPECT_NE(text->find("REVENUE GREW IN EVERY REGION & MARKET."), std::string::npos) << *text;

  // The PDF: qpdf accepts it and pdftotext reads the new text.
  if (auto check = run({"qpdf", "--check", (p / "paper.pdf").string()})) {
    EXPECT_EQ(check->exit_code, 0) << check->out << check->err;
  }
  if (auto pdf = run({"pdftotext", (p / "paper.pdf").string(), "-"})) {
    EXPECT_NE(pdf->out.find("QUARTERLY REPORT"), std::string::npos) << pdf->out;
    EXPECT_NE(pdf->out.find("中文段落"), std::string::npos) << pdf->out;  // a composite font's glyph ids stay
  }
  // LibreOffice still opens the three packages and shows the new text.
  if (wd::platform::find_program("soffice") && wd::platform::find_program("pdftotext")) {
    // The profile folder inside the test directory keeps this run apart from the user's own
    // LibreOffice settings. The results land in lo, named after their sources: doc.docx becomes
    // doc.pdf.
    auto conv = wd::test::run_office(p / "lo-profile", {"--convert-to", "pdf", "--outdir", (p / "lo").string(),
                                                         (p / "doc.docx").string(), (p / "book.xlsx").string(),
                                                         (p / "deck.pptx").string()});
    ASSERT_EQ(conv.exit_code, 0) << conv.err;
    // The pieces are in capitals, which the source text does not contain, so a hit proves that the
    // translation is what LibreOffice shows.
    for (const auto& [pdf, piece] : {std::pair{"doc.pdf", "REVENUE GREW"}, std::pair{"book.pdf", "REGION"},
                                     std::pair{"deck.pdf", "QUARTERLY REPORT"}}) {
      auto out = run({"pdftotext", (p / "lo" / pdf).string(), "-"});
      ASSERT_TRUE(out);
      EXPECT_NE(out->out.find(piece), std::string::npos) << pdf << "\n" << out->out;
    }
  }
}

// Links inside a sentence keep their text inside the link: the translated document, read back by
// pandoc, has every link with its translated text.
TEST(TranslateTool, LinksInsideASentenceKeepTheirText) {
  if (!wd::platform::find_program("pandoc")) GTEST_SKIP() << "pandoc makes and reads the document";
  Translator tr;
  const fs::path p = fresh_dir("translate_links");
  {
    // The stream lives in its own block, so it is flushed and closed before pandoc reads the file.
    std::ofstream md(p / "links.md");
    md << "It [speeds up recompilation](https://example.com/ccache) by caching.\n\n"
          "See [the manual](https://example.com/manual) and [the FAQ](https://example.com/faq) first.\n\n"
          "[Whole line link](https://example.com/whole)\n";
  }
  auto made = run({"pandoc", (p / "links.md").string(), "-o", (p / "links.docx").string()});
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : "");
  Turn t(p);
  t.ctx.env = tr.env();
  t.ctx.allow.filesystem = true;
  auto r = t.call("translate_file", {{"path", "links.docx"}, {"to", "de"}});
  ASSERT_TRUE(r.ok) << r.text;
  // Without --wrap=none pandoc could break a long line in the middle of a sentence, and the
  // searches below would miss it.
  auto back = run({"pandoc", "-f", "docx", "-t", "markdown", "--wrap=none", (p / "links.docx").string()});
  ASSERT_TRUE(back && back->exit_code == 0) << (back ? back->err : "");
  for (const char* link : {"IT [SPEEDS UP RECOMPILATION](https://example.com/ccache) BY CACHING.",
                           "SEE [THE MANUAL](https://example.com/manual) AND [THE FAQ](https://example.com/faq) FIRST.",
                           "[WHOLE LINE LINK](https://example.com/whole)"})
    EXPECT_NE(back->out.find(link), std::string::npos) << link << "\n" << back->out;
  // An empty pair of brackets would be a link whose text had been moved into a neighbouring run.
  EXPECT_EQ(back->out.find("[]("), std::string::npos) << back->out;
}

// The same in a deck: a link is a run of its own in a slide's paragraph, and keeps its text there.
TEST(TranslateTool, LinksInsideASentenceOfASlideKeepTheirText) {
  if (!wd::platform::find_program("pandoc") || !wd::platform::find_program("unzip"))
    GTEST_SKIP() << "pandoc makes the deck, unzip reads its slide";
  Translator tr;
  const fs::path p = fresh_dir("translate_slide_links");
  {
    std::ofstream md(p / "links.md");
    md << "It [speeds up recompilation](https://example.com/ccache) by caching.\n\n"
          "See [the manual](https://example.com/manual) and [the FAQ](https://example.com/faq) first.\n";
  }
  auto made = run({"pandoc", (p / "links.md").string(), "-o", (p / "links.pptx").string()});
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : "");
  // Reads the slide from the file at every call, so the same lambda serves before and after the
  // in-place translation.
  auto slide = [&] { return run({"unzip", "-p", (p / "links.pptx").string(), "ppt/slides/slide1.xml"}); };
  auto before = slide();
  ASSERT_TRUE(before && before->exit_code == 0);
  // The text of the run that carries each link, in order, and the text of every run.
  auto read = [](const std::string& xml) {
    std::vector<std::string> links;
    std::string all;
    for (std::size_t at = xml.find("<a:r>"); at != std::string::npos; at = xml.find("<a:r>", at + 1)) {
      const std::size_t end = xml.find("</a:r>", at);
      const std::string run_xml = xml.substr(at, end - at);
      const std::size_t t = run_xml.find("<a:t>");
      if (t == std::string::npos) continue;
      // Skips the 5 characters of <a:t> and takes what comes before </a:t>: with the tags at 20
      // and 35, the text starts at 25 and is 35 - 20 - 5 = 10 long.
      const std::string text = run_xml.substr(t + 5, run_xml.find("</a:t>", t) - t - 5);
      all += text;
      // A run is a link when its properties hold an hlinkClick element; the text of plain runs
      // goes into the joined string alone.
      if (run_xml.find("hlinkClick") != std::string::npos) links.push_back(text);
    }
    return std::make_pair(links, all);
  };
  // Checks the starting point: the deck as made must really carry three link runs, or the
  // comparison after the translation would say nothing.
  ASSERT_EQ(read(before->out).first, (std::vector<std::string>{"speeds up recompilation", "the manual", "the FAQ"}));
  Turn t(p);
  t.ctx.env = tr.env();
  t.ctx.allow.filesystem = true;
  auto r = t.call("translate_file", {{"path", "links.pptx"}, {"to", "de"}});
  ASSERT_TRUE(r.ok) << r.text;
  auto after = slide();
  ASSERT_TRUE(after && after->exit_code == 0);
  const auto [links, all] = read(after->out);
  EXPECT_EQ(links, (std::vector<std::string>{"SPEEDS UP RECOMPILATION", "THE MANUAL", "THE FAQ"})) << after->out;
  // The joined text shows that the words around the links stayed in place with their spaces: "IT
  // ", the link text, then " BY CACHING."
  EXPECT_NE(all.find("IT SPEEDS UP RECOMPILATION BY CACHING."), std::string::npos) << all;
  EXPECT_NE(all.find("SEE THE MANUAL AND THE FAQ FIRST."), std::string::npos) << all;
}

TEST(TranslateTool, ArgumentsBatchesRetriesAndFailures) {
  Translator tr;
  const fs::path p = fresh_dir("translate_args");
  std::string md;
  for (int i = 0; i < 45; ++i) md += "Paragraph number " + std::to_string(i) + "\n\n";
  ASSERT_TRUE(pt::write_from_markdown(md, pt::DocFormat::Docx, p / "many.docx"));
  ASSERT_TRUE(pt::write_from_markdown("same\n\nsame\n", pt::DocFormat::Docx, p / "same.docx"));
  put_file(p / "old.doc", "x");
  put_file(p / "notes.docm", "x");
  Turn t(p);
  t.ctx.allow.filesystem = true;
  t.ctx.env = tr.env();

  auto many = t.call("translate_file", {{"path", "many.docx"}, {"lang", "fr"}});
  ASSERT_TRUE(many.ok) << many.text;
  EXPECT_EQ(many.text, "many.docx: translated 45/45 unit(s) → français (in place).");
  // Units are sent in batches of at most 20, so 45 paragraphs take three requests.
  EXPECT_EQ(tr.calls.load(), 3);  // 20 + 20 + 5

  struct Case {
    ojson args;
    std::string text;
  };
  // paths given as a plain string counts as missing. target is read as one more file and not as a
  // language, so "ja" is reported as no file and same.docx stays untouched. The empty expected
  // text in the last case, a path leading out of the folder, asks just for a failure.
  const Case cases[] = {
      {{{"paths", "many.docx"}}, "missing arg `path` (or `paths`)"},
      {{{"paths", ojson::array({"same.docx"})}, {"target", "ja"}}, "`ja` is not a file (no file was changed)"},
      {{{"path", "old.doc"}}, "`old.doc` is a legacy Office binary; save as .docx first"},
      {{{"path", "notes.docm"}}, "`notes.docm` is not docx/xlsx/pptx/pdf (got .docm)"},
      {{{"path", "../x.docx"}}, ""},
  };
  for (const auto& c : cases) {
    auto r = t.call("translate_file", c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    if (!c.text.empty()) {
      EXPECT_EQ(r.text, c.text) << c.args.dump();
    }
  }

  // The model gives the text back unchanged (upper-case already): no rewrite.
  ASSERT_TRUE(pt::write_from_markdown("ABC\n", pt::DocFormat::Docx, p / "upper.docx"));
  const auto before = file_bytes(p / "upper.docx");
  // A value of to that is not a string leads to the detected language, 简体中文, even though lang is
  // given as well.
  EXPECT_EQ(t.call("translate_file", {{"path", "upper.docx"}, {"to", 5}, {"lang", "de"}}).text,
            "upper.docx: model returned the same text (简体中文, 1 unit(s))");
  EXPECT_EQ(file_bytes(p / "upper.docx"), before);

  // An invalid first reply is retried once; two invalid replies fail with the first one's length.
  tr.calls = 0;
  // The first reply is unusable and the second holds one string for two units. The missing second
  // translation falls back to its source text, so the result is 1 of 2 after two calls.
  tr.script = {"not json", "[\"SAME\"]"};
  auto retried = t.call("translate_file", {{"path", "same.docx"}});
  EXPECT_EQ(retried.text, "same.docx: translated 1/2 unit(s) → 简体中文 (in place).");
  EXPECT_EQ(tr.calls.load(), 2);
  tr.calls = 0;
  tr.script = {"nö json", "still none"};
  ASSERT_TRUE(pt::write_from_markdown("other\n", pt::DocFormat::Docx, p / "other.docx"));
  // The length is counted in characters and not in bytes: ö takes two bytes, yet "nö json" is 7.
  // The second reply would have given 10.
  EXPECT_EQ(t.call("translate_file", {{"path", "other.docx"}}).text, "model did not return JSON translations (got 7 chars)");
  t.cancel = true;
  EXPECT_EQ(t.call("translate_file", {{"path", "other.docx"}}).text, "cancelled");
  t.cancel = false;
  // Nothing is expected to listen on this port, so the connection fails at once and the error
  // carries the provider's name in front.
  t.ctx.env["OPENAI_BASE_URL"] = "http://127.0.0.1:1/v1/";
  tr.script.clear();
  EXPECT_EQ(t.call("translate_file", {{"path", "other.docx"}}).text.rfind("OpenAI: http: ", 0), 0u);
}

// The tool asks the chat's own provider at its address with its key (a keyed server, with no
// provider variable set at all), and a batch of files is written only when every file succeeded.
TEST(TranslateTool, TheChatsOwnProviderAndAllFilesOrNone) {
  Translator tr;
  const fs::path p = fresh_dir("translate_keyed");
  ASSERT_TRUE(pt::write_from_markdown("first file\n", pt::DocFormat::Docx, p / "a.docx"));
  ASSERT_TRUE(pt::write_from_markdown("second file\n", pt::DocFormat::Docx, p / "b.docx"));
  Turn t(p);
  t.ctx.allow.filesystem = true;
  t.ctx.env = {};  // nothing names a provider: only the chat's endpoint leads to the server
  t.ctx.endpoint = ad::ChatEndpoint{ad::ChatProvider::custom, tr.server.url("/v1"), "m", "sk-chat-key"};
  auto one = t.call("translate_file", {{"path", "a.docx"}, {"to", "de"}});
  ASSERT_TRUE(one.ok) << one.text;
  ASSERT_EQ(tr.server.requests().size(), 1u);
  EXPECT_EQ(tr.server.requests()[0].header("Authorization").value_or(""), "Bearer sk-chat-key");
  EXPECT_NE(ad::read_document_text(p / "a.docx")->find("FIRST FILE"), std::string::npos);

  // The second file's translation fails: the first is not rewritten, and the reply says so.
  ASSERT_TRUE(pt::write_from_markdown("first file\n", pt::DocFormat::Docx, p / "a.docx"));
  const std::string a_before = file_bytes(p / "a.docx"), b_before = file_bytes(p / "b.docx");
  tr.calls = 0;
  // The first reply serves a.docx, and the other two are both attempts for b.docx. The 8
  // characters in the message are those of "not json", so the failure comes after a.docx already
  // had its translation, and that must not have been written.
  tr.script = {R"([{"i":0,"t":"ERSTE DATEI"}])", "not json", "still not json"};
  auto both = t.call("translate_file", {{"paths", ojson::array({"a.docx", "b.docx"})}, {"to", "de"}});
  EXPECT_FALSE(both.ok);
  EXPECT_EQ(both.text, "model did not return JSON translations (got 8 chars) (no file was changed)");
  EXPECT_EQ(file_bytes(p / "a.docx"), a_before);
  EXPECT_EQ(file_bytes(p / "b.docx"), b_before);
  // A later file that is no file at all: the same, before any model call is spent on writing.
  auto missing = t.call("translate_file", {{"paths", ojson::array({"a.docx", "nope.docx"})}});
  EXPECT_EQ(missing.text, "`nope.docx` is not a file (no file was changed)");
  EXPECT_EQ(file_bytes(p / "a.docx"), a_before);
  // Both succeed: both written, each named.
  tr.script.clear();
  auto ok = t.call("translate_file", {{"paths", ojson::array({"a.docx", "b.docx"})}, {"to", "de"}});
  ASSERT_TRUE(ok.ok) << ok.text;
  EXPECT_NE(ok.text.find("a.docx: translated 1/1 unit(s) → Deutsch (in place).\nb.docx: translated 1/1"), std::string::npos)
      << ok.text;
  EXPECT_NE(ad::read_document_text(p / "b.docx")->find("SECOND FILE"), std::string::npos);
}

// A PDF whose text is drawn through glyph codes (a composite font, a subset font with its own
// code order, as office suites write them) is refused with that reason, not called empty; a PDF
// that truly has no text keeps the empty-document answer.
TEST(TranslateTool, GlyphCodedPdfTextIsNamedAsSuch) {
  Translator tr;
  const fs::path p = fresh_dir("translate_glyphs");
  // Builds a one-page PDF without a cross-reference table. Object 4 is a composite font with
  // two-byte codes, object 6 a subset font with no encoding of its own; the caller chooses which
  // are in the page's resources. /Length is computed from the content, so the stream matches
  // whatever is passed in.
  auto pdf_with = [](const std::string& content, const std::string& fonts) {
    std::string s = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << " +
                    fonts + " >> >> /Contents 5 0 R >> endobj\n"
                    "4 0 obj << /Type /Font /Subtype /Type0 /BaseFont /AAAAAA+Sans /Encoding /Identity-H "
                    "/DescendantFonts [] >> endobj\n"
                    "6 0 obj << /Type /Font /Subtype /TrueType /BaseFont /BBBBBB+Serif >> endobj\n"
                    "5 0 obj << /Length " + std::to_string(content.size()) + " >> stream\n" + content +
                    "\nendstream endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
    return s;
  };
  // One string is drawn in each font, a hex string of two glyph codes and three control bytes,
  // which makes the count of 2 in the refusal.
  put_file(p / "glyphs.pdf", pdf_with("BT /F1 12 Tf 10 10 Td <00240025> Tj /F2 12 Tf (\001\002\003) Tj ET",
                                      "/F1 4 0 R /F2 6 0 R"));
  // The subset font is the same as above; the difference lies in the string, which is readable but
  // has no letters. It therefore counts as nothing to translate and not as glyph codes.
  put_file(p / "numbers.pdf", pdf_with("BT /F2 12 Tf 10 10 Td (2024-01-02) Tj ET", "/F2 6 0 R"));
  Turn t(p);
  t.ctx.allow.filesystem = true;
  t.ctx.env = tr.env();
  const auto before = file_bytes(p / "glyphs.pdf");
  auto glyphs = t.call("translate_file", {{"path", "glyphs.pdf"}, {"lang", "fr"}});
  EXPECT_FALSE(glyphs.ok);
  EXPECT_EQ(glyphs.text,
            "glyphs.pdf: its 2 text string(s) are drawn through font encodings (composite or subset fonts) that "
            "in-place PDF translation cannot rewrite; convert the PDF to .docx and translate that");
  EXPECT_EQ(file_bytes(p / "glyphs.pdf"), before);
  EXPECT_EQ(t.call("translate_file", {{"path", "numbers.pdf"}}).text,
            "numbers.pdf: no translatable text (empty, scanned, or image-only)");
  // Both answers are given before the model is asked, so a file that cannot be translated costs no
  // request.
  EXPECT_EQ(tr.calls.load(), 0);
}

}  // namespace
