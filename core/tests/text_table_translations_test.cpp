// Every translatable text has its own text in each of the nine other languages. A text may equal
// the English one only where the whole text is a name, a code or a format, or where the language
// writes the very same word (listed per language below, each with its reason).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "i18n/texts.hpp"

namespace wd {
namespace {

// Names, codes and formats: the same in every language.
const std::map<int, const char*> kNames = {
    {233, "URL: a protocol term"},
    {1383, "Excel (.xlsx): a product and file format"},
    {1384, "Excel 97-2003 (.xls): a product and file format"},
    {1009, "Multipart: the multipart/form-data body format"},
    {158, "Cookies: the HTTP header name as used in these languages"},
    {996, "hub: the name of the workflow server's role"},
    {4405, "Spline: the name of the curve in these languages"},
};

// Words these languages write exactly as English does.
const std::map<AppLocale, std::set<int>> kSameWord = {
    {AppLocale::Fr,
     {54, 58, 81, 195, 196, 207, 213, 218, 232, 363, 391, 408, 424, 441, 444, 449, 457, 458, 475, 477, 479,
      504, 515, 742, 779, 827, 828, 830, 890, 1022, 1303, 1317, 1414, 1644, 3200,
      19580, 19584,    // Pixels (px), Points (pt)
      19701}},         // Images
    {AppLocale::De, {3320, 19734}},  // System
    {AppLocale::Es, {53, 242, 329, 457, 458, 504, 736, 1317}},
    {AppLocale::Pt, {329, 504, 1317}},
};

// Goes through the table key by key and language by language with two separate checks: the
// language must have a text of its own, and a text equal to the English one must be excused by
// kNames or kSameWord. Both are EXPECTs, so one run reports all the keys that fail.
TEST(TextTableTranslations, EveryLanguageHasItsOwnTexts) {
  for (TextKey key : kAllTextKeys) {
    // A text kept once for all languages equals the English one by design, so it is left to
    // SharedTextsAreNamesCodesOrFormats below.
    if (text_is_single(key)) continue;
    const int k = static_cast<int>(key);
    const auto en = lookup_text(AppLocale::En, key);
    for (int l = 0; l < kLocaleCount; ++l) {
      const auto lang = static_cast<AppLocale>(l);
      if (lang == AppLocale::En) continue;
      // Equality with English would not tell a text that was left out from a word that is really
      // the same, so the fallback is asked for on its own. A key excused by kNames or kSameWord
      // still has to pass this check.
      EXPECT_FALSE(text_is_fallback(lang, key)) << "key " << k << " has no " << lang_code(lang) << " text";
      // The two lists are consulted for equal texts only, so an entry whose text differs from
      // English has no effect here.
      if (lookup_text(lang, key) != en) continue;
      auto same = kSameWord.find(lang);
      // kNames excuses a key in all languages, kSameWord in one: 504 may equal English in French,
      // Spanish and Portuguese, but not in German. A language without a list, such as Japanese,
      // leaves same at end(), which must be tested before same->second is read.
      bool allowed = kNames.count(k) || (same != kSameWord.end() && same->second.count(k));
      EXPECT_TRUE(allowed) << "key " << k << " in " << lang_code(lang) << " is still the English \"" << en << "\"";
    }
  }
}

// A text kept once for every language is a name, a code, a format or a line written before the
// interface language is known; each is listed with its reason. Any other text is translated.
const std::map<int, const char*> kShared = {
    {163, "file format names"}, {222, "HTML: a format"}, {223, "CSS: a format"}, {224, "HAR: a format"},
    {231, "XHR: a request kind"}, {236, "MIME: a standard"}, {419, "take_: a name prefix typed as code"},
    {467, "a number format"}, {643, "a URL"}, {824, "WebSocket: a protocol"}, {857, "RAG top-k: a setting's name"},
    {865, "MCP: a protocol"}, {1177, "Material: a palette's name"}, {1267, "worker labels typed as code"},
    {1268, "worker labels typed as code"}, {1346, "a path typed as code"}, {1359, "a table name typed as code"},
    {1381, "a product and file format"}, {1382, "a product and file format"}, {1390, "JSON: a format"},
    {1470, "Conventional Commits: a convention's name"}, {1612, "a number format"}, {1655, "format names"},
    {3024, "Referer: an HTTP header"}, {3323, "a table name typed as code"}, {3324, "a number format"},
    {4800, "a configuration key"}, {4801, "a configuration value"}, {4802, "a configuration value"},
    {4803, "a configuration key"}, {4804, "a configuration key"}, {4805, "Authorization: an HTTP header"},
    {4806, "npx: a program"}, {4807, "a URL"}, {4808, "program arguments"}, {4809, "Git: a program"},
    {7353, "a provider's name"}, {7357, "a provider's name"},
    {19516, "told by a second start before any window or language"},
    {19517, "told by a second start before any window or language"},
    {19549, "told by a start refused before any window or language"},
    {19861, "told by a start on a read-only data folder before any window or language"},
    {19862, "told by a second start before any window or language"},
    {19880, "NULL: the SQL keyword a grid shows for a missing value"},
};

// Holds kShared and the table to each other in both directions: a shared key needs a listed
// reason, and a listed key must not be translated. The list has 44 entries, the number
// SingleTextKeysAndPairs in text_table_test.cpp expects, so making a text shared or translated
// means changing the list and that number too.
TEST(TextTableTranslations, SharedTextsAreNamesCodesOrFormats) {
  for (TextKey key : kAllTextKeys) {
    const int k = static_cast<int>(key);
    if (text_is_single(key))
      EXPECT_TRUE(kShared.count(k)) << "key " << k << " \"" << lookup_text(AppLocale::En, key)
                                    << "\" is shown in English in every language";
    else
      EXPECT_FALSE(kShared.count(k)) << "key " << k << " is listed as shared but is translated";
  }
}

// The texts a count is shown in take the form for one and for any other count.
TEST(TextTableTranslations, PluralForms) {
  // The first key is the form for one, the second the form for other counts; swapping the two
  // arguments would make this line and the next fail.
  EXPECT_EQ(tr_plural(AppLocale::En, 1, TextKey::n1_node_ok, TextKey::nodes_ok), "1 node ok");
  EXPECT_EQ(tr_plural(AppLocale::En, 12, TextKey::n1_node_ok, TextKey::nodes_ok), "12 nodes ok");
  // Zero takes the second key, as 12 does, and not the form for one.
  EXPECT_EQ(tr_plural(AppLocale::En, 0, TextKey::n1_file_written, TextKey::files_written), "0 files written");
  // The choice of the key and the filling in of the number have to work on a translated text as
  // well.
  EXPECT_EQ(tr_plural(AppLocale::ZhHans, 12, TextKey::n1_node_ok, TextKey::nodes_ok), "12 个节点正常");
}

// Compares a few rows word for word in each language. This catches texts filed under the wrong
// language, which the checks for empty and untranslated texts would let through.
TEST(TextTableTranslations, GivenRows) {
  struct Row {
    TextKey key;
    // Indexed by the number of the AppLocale, so the order must follow that enum: texts[2] is
    // English and texts[5] German. The loop below reads kLocaleCount entries, so one more language
    // needs a larger array and an eleventh text in each row.
    const char* texts[10];
  };
  const Row rows[] = {
      {TextKey::language, {"语言", "語言", "Language", "言語", "언어", "Sprache", "Langue", "Idioma", "Idioma", "भाषा"}},
      {TextKey::rows,
       {"{} 行", "{} 列", "{} rows", "{} 行", "{}행", "{} Zeilen", "{} lignes", "{} filas", "{} linhas",
        "{} पंक्तियाँ"}},
      {TextKey::folder_drag_to_move_reorder,
       {"{}\n文件夹 · 可拖拽移动/排序", "{}\n資料夾 · 可拖曳移動/排序", "{}\nFolder · drag to move/reorder",
        "{}\nフォルダ · ドラッグで移動/並べ替え", "{}\n폴더 · 드래그하여 이동/순서 변경",
        "{}\nOrdner · ziehen zum Verschieben/Sortieren", "{}\nDossier · glisser pour déplacer/réordonner",
        "{}\nCarpeta · arrastre para mover/reordenar", "{}\nPasta · arraste para mover/reordenar",
        "{}\nफ़ोल्डर · खींचकर स्थान/क्रम बदलें"}},
      {TextKey::send_a_request_to_see_741,
       {"发送请求以查看其连接日志。", "傳送請求以檢視其連線日誌。", "Send a request to see its connection log.",
        "リクエストを送信すると、その接続ログを表示します。", "요청을 보내면 해당 연결 로그를 볼 수 있습니다.",
        "Senden Sie eine Anfrage, um ihr Verbindungsprotokoll zu sehen.",
        "Envoyez une requête pour voir son journal de connexion.", "Envíe una solicitud para ver su registro de conexión.",
        "Envie um pedido para ver o respetivo registo de ligação.", "कनेक्शन लॉग देखने के लिए अनुरोध भेजें।"}},
  };
  // lookup_text gives the text as stored, so the rows keep "{}" unfilled and hold the line breaks
  // themselves.
  for (const auto& row : rows)
    for (int l = 0; l < kLocaleCount; ++l)
      EXPECT_EQ(lookup_text(static_cast<AppLocale>(l), row.key), row.texts[l]) << static_cast<int>(row.key) << " " << l;
  // Looks for the filled-in value alone and not for the whole sentence, so the Japanese wording
  // may change without touching this line.
  EXPECT_EQ(tr_fmt(AppLocale::Ja, TextKey::update_available_44, {"5.0"}).find("5.0") != std::string::npos, true);
}

// ---- English left in the drawing code ----
//
// Every text a panel shows comes from the table. The check reads the drawing side's sources and
// fails for a string literal that reads as English words, unless the call it is handed to never
// shows it (a job's name, a line for stderr, a scripted check's verdict), or the literal is listed
// below with the reason it is kept alike in every language.

struct Literal {
  // The two scans of source folders put a path relative to the scanned folder here, and the
  // failure messages print it.
  std::string file;
  // Counted from 1; the line the literal starts on.
  int line = 0;
  // Escapes are not decoded: a line break written as backslash and n stays two characters. An
  // entry of kKeptLiterals with an escape in it must therefore double the backslash to match.
  std::string text;  // as written between the quotes
  std::string call;  // the function whose argument list holds it; empty outside any call
};

// The literals of a source, comments skipped; raw strings are read whole.
std::vector<Literal> read_literals(const std::string& file, const std::string& src) {
  // Reads the source in one pass, without preprocessing it. A branch that consumes more than one
  // character leaves i on the last one, because the loop's ++i then steps to the next. Comments,
  // character literals and raw strings are consumed whole, so a quote or bracket inside them
  // neither opens a literal nor changes opens. Neighbouring literals that the compiler would join
  // come out as separate entries.
  std::vector<Literal> out;
  // Holds positions in src rather than the brackets themselves, so that enclosing_call can read
  // the name written in front of one.
  std::vector<std::size_t> opens;  // unmatched '(' and '{'
  int line = 1;
  const std::size_t n = src.size();
  auto enclosing_call = [&]() -> std::string {
    // Only the innermost open bracket counts. A literal directly inside braces, as in a list or a
    // lambda's body, belongs to no call, even when those braces stand in an argument list.
    if (opens.empty() || src[opens.back()] != '(') return {};
    std::size_t end = opens.back();
    while (end > 0 && (src[end - 1] == ' ' || src[end - 1] == '\n')) --end;
    // Walks back over the characters of an identifier, so a qualified name loses its front:
    // ImGui::Button( gives "Button", and runner.start( gives "start". kUnshownCalls must list
    // names in this short form. When no identifier stands before the bracket, the result is empty.
    std::size_t begin = end;
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(src[begin - 1])) || src[begin - 1] == '_')) --begin;
    return src.substr(begin, end - begin);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char c = src[i];
    if (c == '\n') {
      ++line;
    } else if (c == '/' && i + 1 < n && src[i + 1] == '/') {
      while (i < n && src[i] != '\n') ++i;
      // The loop above stops on the line break, or at n. Stepping back one lets the outer ++i land
      // on the break again, so the branch for '\n' counts the line.
      --i;
    } else if (c == '/' && i + 1 < n && src[i + 1] == '*') {
      const std::size_t end = src.find("*/", i + 2);
      // A comment that is never closed runs to the end of the source, which also ends the outer
      // loop.
      const std::size_t stop = end == std::string::npos ? n : end + 2;
      // The jump below passes over these characters, so their line breaks are counted here;
      // otherwise the line of later literals would be too small.
      for (std::size_t k = i; k < stop; ++k) line += src[k] == '\n';
      i = stop - 1;
    } else if (c == '\'') {
      // Without this branch the quote in '"' would open a string and turn the rest of the source
      // inside out. The character after a backslash is skipped, so '\'' does not end at its second
      // quote.
      for (++i; i < n && src[i] != '\''; ++i)
        if (src[i] == '\\') ++i;
    } else if (c == 'R' && i + 1 < n && src[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(src[i - 1])) || src[i - 1] == '_'))) {
      // Reached when R starts a token of its own and a quote follows; an R that ends a longer
      // identifier is an ordinary character. The raw string is passed over and not added to out,
      // so shader sources and the like are never reported.
      const std::size_t paren = src.find('(', i + 2);
      // Rebuilds the closing mark from the delimiter between the quote and the bracket: R"x( ends
      // at )x", and R"( ends at )". A plain quote inside the raw string does not match it.
      const std::string close = ")" + src.substr(i + 2, paren - i - 2) + "\"";
      const std::size_t end = src.find(close, paren);
      const std::size_t stop = end == std::string::npos ? n : end + close.size();
      for (std::size_t k = i; k < stop; ++k) line += src[k] == '\n';
      i = stop - 1;
    } else if (c == '"') {
      std::string text;
      for (++i; i < n && src[i] != '"'; ++i) {
        // Adds the backslash here and the character after it on the next line, so an escaped quote
        // becomes part of the text and does not end the literal.
        if (src[i] == '\\' && i + 1 < n) text += src[i++];
        text += src[i];
      }
      // The literal itself leaves opens alone, so enclosing_call still sees the brackets around
      // it. An empty literal is recorded too.
      out.push_back({file, line, text, enclosing_call()});
    } else if (c == '(' || c == '{') {
      // Braces share the stack with round brackets so that a lambda's body hides the call it is
      // passed to. In start("a", [] { show("b"); }) the first literal belongs to start and the
      // second to show.
      opens.push_back(i);
    } else if ((c == ')' || c == '}') && !opens.empty()) {
      // Pops whatever is innermost without comparing the kinds. The test for an empty stack is
      // needed because a semicolon inside a lambda clears it, and the lambda's own closing
      // brackets then find nothing to pop.
      opens.pop_back();
    } else if (c == ';') {
      // Starts afresh with each statement, so brackets left open, for instance by two preprocessor
      // branches that both open one, do not pile up. As a result, a literal that follows a
      // semicolon within the same call has an empty call and is not excused by kUnshownCalls.
      opens.clear();
    }
  }
  return out;
}

// What a person reads of a literal: an ImGui label without its "##" id part.
std::string shown_part(const std::string& text) { return text.substr(0, text.find("##")); }

// English words: two words with a space between them, or one capitalised word.
bool reads_as_english(const std::string& shown) {
  // Searched for anywhere in the text: a word of two or more letters, lowercase after the first,
  // then spaces and another letter. "Save all" matches at "Save a"; "cpu" and "a b" do not. The
  // static keeps the pattern from being compiled again for each literal.
  static const std::regex words("[A-Za-z][a-z]+ +[A-Za-z]");
  // Must cover the whole text: a capital and at least two small letters, then at most one full
  // stop or colon. "Delete" and "Audio:" match, while "OK", "No" and "cpu" do not.
  static const std::regex word("^[A-Z][a-z]{2,}[.:]?$");
  return std::regex_search(shown, words) || std::regex_match(shown, word);
}

// Calls whose texts are never shown in the window.
const std::set<std::string> kUnshownCalls = {
    "start", "start_unseen",                                // a job's name, for its thread
    "note_blocking_read",                                   // a blocking read's name, for tests
    "failed", "passed",                                     // a scripted check's verdict, read by tests
    "fputs", "fprintf", "snprintf",                         // lines for stderr and fixed formats
    "static_assert", "IM_ASSERT",                           // the compiler's and the toolkit's checks
    "getenv", "glGetAttribLocation", "glGetUniformLocation", "glBindAttribLocation", "bind",  // names in code
};

// Files that draw nothing a person reads.
const std::map<std::string, const char*> kUnshownFiles = {
    {"main.cpp", "the command line's usage and stderr lines, before any window or language"},
    {"gen_app_icon.cpp", "a build tool writing C++ source"},
    {"smoke.cpp", "a scripted check whose lines tests read"},
    {"entry.cpp", "a module's scripted check whose lines tests read"},
};

// Literals kept alike in every language, each with its reason.
const std::map<std::string, const char*> kKeptLiterals = {
    // Names: the product, its modules, and the module names that lead status lines.
    {"Workdeck", "the product's name"}, {"InkSlate", "a module's name"}, {"FlowYard", "a module's name"},
    {"TableForge", "a module's name"}, {"SqlPier", "a module's name"}, {"ApiBench", "a module's name"},
    {"AgentDesk", "a module's name"}, {"FrameReel", "a module's name"}, {"PageLens", "a module's name"},
    {"PaperTurn", "a module's name"}, {"InkSlate: ", "a status line's module prefix"},
    {"FlowYard: ", "a status line's module prefix"}, {"TableForge: ", "a status line's module prefix"},
    {"SqlPier: ", "a status line's module prefix"}, {"ApiBench: ", "a status line's module prefix"},
    {"AgentDesk: ", "a status line's module prefix"}, {"FrameReel: ", "a status line's module prefix"},
    {"PageLens: ", "a status line's module prefix"}, {"PaperTurn: ", "a status line's module prefix"},
    {"SqlPier Sample", "a status line's module prefix"}, {"SqlPier Sample: ", "a status line's module prefix"},
    {"SqlPier Schema: ", "a status line's module prefix"}, {"SqlPier Builder", "a status line's module prefix"},
    {"TableForge Sample", "a status line's module prefix"}, {"TableForge Schema: ", "a status line's module prefix"},
    {"TableForge Builder", "a status line's module prefix"}, {"AgentDesk restore: ", "a status line's module prefix"},
    // Names of products, formats, engines, systems and protocol terms.
    {"MySQL", "a database engine's name"}, {"PostgreSQL", "a database engine's name"},
    {"SQL Server", "a database engine's name"}, {"Linux", "an operating system's name"},
    {"Windows", "an operating system's name"}, {"WebSocket", "a protocol's name"},
    {"SwiftShader", "a renderer's name as the driver reports it"},
    {"Software Rasterizer", "a renderer's name as the driver reports it"},
    {"Ubuntu-Light", "a font's name"}, {"Hack", "a font's name"},
    {"Favicon", "an icon format's name"}, {"macOS .icns", "an icon format's name"},
    {"Content-Type", "an HTTP header's name"}, {"Authorization", "an HTTP header's name"},
    {"Referer", "an HTTP header's name"}, {"Origin", "an HTTP header's name"}, {"Cookie", "an HTTP header's name"},
    {"Bearer", "an authorization scheme's name"}, {"Bearer ", "an authorization scheme's name"},
    {"Basic", "an authorization scheme's name"}, {"HttpOnly", "a cookie attribute's name"},
    // The reason phrases a server sends with its status codes, shown as the protocol writes them.
    {"Created", "an HTTP reason phrase"}, {"Accepted", "an HTTP reason phrase"},
    {"No Content", "an HTTP reason phrase"}, {"Partial Content", "an HTTP reason phrase"},
    {"Moved Permanently", "an HTTP reason phrase"}, {"Found", "an HTTP reason phrase"},
    {"See Other", "an HTTP reason phrase"}, {"Not Modified", "an HTTP reason phrase"},
    {"Temporary Redirect", "an HTTP reason phrase"}, {"Permanent Redirect", "an HTTP reason phrase"},
    {"Bad Request", "an HTTP reason phrase"}, {"Unauthorized", "an HTTP reason phrase"},
    {"Forbidden", "an HTTP reason phrase"}, {"Not Found", "an HTTP reason phrase"},
    {"Method Not Allowed", "an HTTP reason phrase"}, {"Conflict", "an HTTP reason phrase"},
    {"Gone", "an HTTP reason phrase"}, {"Too Many Requests", "an HTTP reason phrase"},
    {"Internal Server Error", "an HTTP reason phrase"}, {"Not Implemented", "an HTTP reason phrase"},
    {"Bad Gateway", "an HTTP reason phrase"}, {"Service Unavailable", "an HTTP reason phrase"},
    {"Gateway Timeout", "an HTTP reason phrase"},
    // Texts compared with what a peer, a program or the core wrote; never shown as they are.
    {"Connected", "a WebSocket session's event word"}, {"Disconnected", "a WebSocket session's event word"},
    {"Connecting to ", "a WebSocket session's event word"},
    {"Stopped", "the core's status word, shown through its key"},
    {"Select a request first.", "the core's status text, shown through its key"},
    {"Audio:", "a word of ffprobe's output"},
    {"hook post failed", "a page's console message that is filtered out"},
    {"ResizeObserver loop", "a page's console message that is filtered out"},
    // Stored values: a record's default name and a preset's stored name.
    {"New chat", "a new chat's stored name, which the user renames"},
    {"Folder", "a folder record's stored name when its path has none"},
    {"Default", "the name of a built-in preset, stored as the selection"},
    // Texts kept in a place nobody reads.
    {"Cancelled", "a cancelled decode's result, dropped unread"},
    {"No picture", "a texture's error, which no caller shows"},
    {"Deduplicate", "a job's progress note, which nobody shows"},
    {"folder watched", "a job's progress note that only wakes the window"},
    {"folder changed", "a job's progress note that only wakes the window"},
    {"no cache folder (neither XDG_CACHE_HOME nor HOME is set)", "a reason written to stderr"},
    {"expected a map of texts", "a store reader's error written beside the kept-aside file"},
    {"`: expected a text", "a store reader's error written beside the kept-aside file"},
    {"const unsigned char ", "C++ source written by a build tool"},
    // Fixed English texts of the interface, the same in every language.
    {"Select a layer", "a fixed English text of the interface"},
    {"Select a page", "a fixed English text of the interface"},
    {"Saved", "a fixed English text of the interface"},
    {"Save as", "a fixed English text of the interface"},
    {"preset name", "a fixed English text of the interface"},
    {"Color mode", "a fixed English text of the interface"},
    {"Color", "a fixed English text of the interface"},
    {"Binary", "a fixed English text of the interface"},
    {"Hierarchy", "a fixed English text of the interface"},
    {"Stacked", "a fixed English text of the interface"},
    {"Cutout", "a fixed English text of the interface"},
    {"Path mode", "a fixed English text of the interface"},
    {"Spline", "a fixed English text of the interface"},
    {"Polygon", "a fixed English text of the interface"},
    {"None", "a fixed English text of the interface"},
    {"Filter speckle", "a fixed English text of the interface"},
    {"Color precision", "a fixed English text of the interface"},
    {"Layer difference", "a fixed English text of the interface"},
    {"Corner threshold", "a fixed English text of the interface"},
    {"Length threshold", "a fixed English text of the interface"},
    {"Max iterations", "a fixed English text of the interface"},
    {"Splice threshold", "a fixed English text of the interface"},
    {"Path precision", "a fixed English text of the interface"},
    {"InkSlate: Artboard bg — ", "a fixed English text of the interface"},
    {"InkSlate: Cleared fill on ", "a fixed English text of the interface"},
    {"InkSlate: Cleared outline on ", "a fixed English text of the interface"},
    {"InkSlate: Fill ", "a fixed English text of the interface"},
    {"InkSlate: Outline ", "a fixed English text of the interface"},
    {"InkSlate: Fill alpha → ", "a fixed English text of the interface"},
    {"InkSlate: Outline alpha → ", "a fixed English text of the interface"},
    {"InkSlate: Stroke → ", "a fixed English text of the interface"},
    {"InkSlate: Fill → ", "a fixed English text of the interface"},
    {"InkSlate: Image fill — ", "a fixed English text of the interface"},
    {"InkSlate: Cleared image fill (", "a fixed English text of the interface"},
    {"InkSlate: Reversed gradient", "a fixed English text of the interface"},
    {"InkSlate: Rotated gradient 90°", "a fixed English text of the interface"},
    {"InkSlate: Removed gradient stop", "a fixed English text of the interface"},
    {"InkSlate: Renamed ", "a fixed English text of the interface"},
    {"By date", "a fixed English text of the interface"},
    {"Keep the newest or oldest date among duplicates", "a fixed English text of the interface"},
    {"Latest", "a fixed English text of the interface"},
    {"Earliest", "a fixed English text of the interface"},
    {"Sort ID ascending, keep max or min", "a fixed English text of the interface"},
    {"Sort ID descending, keep max or min", "a fixed English text of the interface"},
    {"Keep max", "a fixed English text of the interface"},
    {"Keep min", "a fixed English text of the interface"},
    {"Export cancelled.", "a fixed English text of the interface"},
    {"Select at least two columns to join.", "a fixed English text of the interface"},
    {"Unknown recipe.", "a fixed English text of the interface"},
    {"No column reader.", "a fixed English text of the interface"},
    {"No job runner.", "a fixed English text of the interface"},
    {"no project selected", "a fixed English text of the interface"},
    {"no workflow selected", "a fixed English text of the interface"},
    {"run failed", "a fixed English text of the interface"},
    {"JSON body is sent with Content-Type: application/json.", "a fixed English text of the interface"},
    {"Header name (case-insensitive).", "a fixed English text of the interface"},
    {"Query parameter name.", "a fixed English text of the interface"},
    {"Body field: JSON path when Body is JSON, field name when Form / Multipart.", "a fixed English text of the interface"},
    {"https://\\xE2\\x80\\xA6  \\xC2\\xB7 paste curl / wscat", "a fixed English text of the interface"},
    {"ws://\\xE2\\x80\\xA6  \\xC2\\xB7 paste wscat / curl", "a fixed English text of the interface"},
    {"Delete", "a fixed English text of the interface"},
    {"All globals are already in ", "a fixed English text of the interface"},
    {"System", "a fixed English text of the interface"},
    {"Tool", "a fixed English text of the interface"},
    {"Terminal", "a fixed English text of the interface"},
    // One entry of a table that holds a text for every language.
    {"Worksheet", "the English entry of a title given in every language"},
    {"Arbeitsblatt", "the German entry of a title given in every language"},
    {"Feuille", "the French entry of a title given in every language"},
    {"Hoja", "the Spanish entry of a title given in every language"},
    {"Folha", "the Portuguese entry of a title given in every language"},
    {"Select a project", "the English entry of a hint given in every language"},
    {"Projekt w\\xc3\\xa4hlen", "the German entry of a hint given in every language"},
    {"S\\xc3\\xa9lectionner un projet", "the French entry of a hint given in every language"},
    {"Seleccionar un proyecto", "the Spanish entry of a hint given in every language"},
    {"Selecionar um projeto", "the Portuguese entry of a hint given in every language"},
};

// Runs each C++ source below root through read_literals and keeps what a person would read as
// English, unless its file, its call or its text is listed above. The order follows the directory
// iterator, which promises none.
std::vector<Literal> english_literals(const std::filesystem::path& root) {
  std::vector<Literal> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp")) continue;
    // Compared by file name without its folder, so an entry covers files of that name at any depth
    // below root.
    if (kUnshownFiles.count(path.filename().string())) continue;
    // Binary mode hands over the bytes as they are on disk, with no line ending converted.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    for (auto& lit : read_literals(std::filesystem::relative(path, root).string(), text.str())) {
      const std::string shown = shown_part(lit.text);
      // The kept list is looked up by the part before "##", so the entry "Delete" also covers
      // "Delete##row". The call is looked up by its last name only, whatever object or namespace
      // stands before it.
      if (!reads_as_english(shown) || kUnshownCalls.count(lit.call) || kKeptLiterals.count(shown)) continue;
      found.push_back(std::move(lit));
    }
  }
  return found;
}

// Tries the reader and the English test on a small source with one case for each way a quote can
// appear. DrawingCodeShowsNoEnglishLiteral relies on them: a reader that found nothing would let
// that test pass on any source.
TEST(TextTableTranslations, ReadingTheSourcesFindsEnglishAndPassesNamesAndHiddenTexts) {
  // Left out, in order: the comment, the label that is all id, the job's name, both arguments of
  // fprintf, the raw string, the block comment and the lowercase "cpu". The '"' near the end shows
  // that a quote character opens no string, because "cpu" would otherwise be read wrongly.
  const std::string src =
      "// \"Comment text\" is no literal\n"
      "void f() {\n"
      "  ImGui::Button(\"Save all\");\n"
      "  ImGui::Button(\"##only_an_id\");\n"
      "  label(\"Delete##row\");\n"
      "  runner.start(\n"
      "      \"a job name\", [] { show(\"Shown inside a job\"); });\n"
      "  fprintf(stderr, \"line for %s\\n\", \"a file\");\n"
      "  const char* shader = R\"(in vec2 Position; \"Quoted in shader\")\";\n"
      "  /* \"Block comment\" */ status = \"Status line\";\n"
      "  char c = '\"'; tab(\"cpu\");\n"
      "}\n";
  // Applies the English test and kUnshownCalls but not kKeptLiterals, so "Delete##row" is expected
  // below although "Delete" is a kept text.
  std::vector<std::string> english;
  for (const auto& lit : read_literals("f.cpp", src))
    if (reads_as_english(shown_part(lit.text)) && !kUnshownCalls.count(lit.call)) english.push_back(lit.text);
  // The order is that of the source, and the texts keep their "##" part, because only the test for
  // English looks at the shown part. "Shown inside a job" must be here: its innermost call is show
  // and not start.
  const std::vector<std::string> expected = {"Save all", "Delete##row", "Shown inside a job", "Status line"};
  EXPECT_EQ(english, expected);
  const auto lits = read_literals("f.cpp", src);
  // front() on an empty vector is undefined, so the test ends here if nothing was read.
  ASSERT_FALSE(lits.empty());
  EXPECT_EQ(lits.front().line, 3);
  EXPECT_EQ(lits.front().call, "Button");
}

// A status line the core writes whole: a module's name, ": " and English words.
bool reads_as_status_line(const std::string& text) {
  // Wants a module's name, perhaps one capitalised word, then ": ", a word and a space. The
  // closing space means that a literal ending right after its first word does not match, while
  // "InkSlate: Renamed ", to which a name can be appended, does. The list of modules is written
  // out here, so a new module has to be added by hand.
  static const std::regex line(
      "^(InkSlate|FlowYard|TableForge|SqlPier|ApiBench|AgentDesk|FrameReel|PageLens|PaperTurn)( [A-Z][a-z]+)?: "
      "[A-Za-z][a-z]+ ");
  return std::regex_search(text, line);
}

// Checks the pattern on known texts first and then scans core/src with it. Without the first part,
// a pattern that matched nothing would make the scan pass.
TEST(TextTableTranslations, CoreWritesNoEnglishStatusLine) {
  EXPECT_TRUE(reads_as_status_line("InkSlate: Cleared fill on "));
  // "Sample" is taken by the optional capitalised word, and "Run " by the word and space after the
  // colon.
  EXPECT_TRUE(reads_as_status_line("TableForge Sample: Run failed"));
  EXPECT_TRUE(reads_as_status_line("InkSlate: Renamed "));
  // A bare prefix has no word after the colon, so the core may write it in front of a text from
  // the table.
  EXPECT_FALSE(reads_as_status_line("TableForge: "));
  // The optional word must start with a capital, so "hub" does not fit between the module and the
  // colon; there is no space after "stopping" either.
  EXPECT_FALSE(reads_as_status_line("FlowYard hub: stopping"));
  // WORKDECK_SOURCE_DIR is a macro the build has to define as the path of the source tree, so the
  // test needs the sources at hand when it runs.
  const std::filesystem::path root = std::filesystem::path(WORKDECK_SOURCE_DIR) / "core" / "src";
  // The iterator below throws for a folder that does not exist; this check ends the test first and
  // prints the path.
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp")) continue;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Unlike english_literals, this looks up the literal whole in kKeptLiterals, without cutting
    // at "##", and does not consult kUnshownFiles. "InkSlate: Cleared fill on " matches the
    // pattern but passes because it is a kept text. ADD_FAILURE does not end the test, so one run
    // lists all the findings.
    for (const auto& lit : read_literals(std::filesystem::relative(path, root).string(), text.str()))
      if (reads_as_status_line(lit.text) && !kUnshownCalls.count(lit.call) && !kKeptLiterals.count(lit.text))
        ADD_FAILURE() << lit.file << ":" << lit.line << ": \"" << lit.text << "\" is a status line in English";
  }
}

// Applies english_literals to the whole of gui/src and expects nothing back. A new English literal
// there has to move to the text table or be listed above with its reason.
TEST(TextTableTranslations, DrawingCodeShowsNoEnglishLiteral) {
  const std::filesystem::path root = std::filesystem::path(WORKDECK_SOURCE_DIR) / "gui" / "src";
  // Ends the test with the path in the message before the directory iterator can throw.
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
  // Reports each literal as a failure of its own, with its file, line and call. The call in the
  // message is the name that kUnshownCalls is searched for, and it is left out when the literal
  // stands in no call.
  for (const auto& lit : english_literals(root))
    ADD_FAILURE() << lit.file << ":" << lit.line << ": \"" << lit.text << "\" is shown in English in every language"
                  << (lit.call.empty() ? "" : " (an argument of " + lit.call + ")");
}

}  // namespace
}  // namespace wd
