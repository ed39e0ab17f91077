// Every translatable text has its own text in each of the nine other languages. A text may equal
// the English one only where the whole text is a name, a code or a format, or where the language
// writes the very same word (listed per language below, each with its reason).
#include <gtest/gtest.h>

#include <map>
#include <set>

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
      19580, 19584}},  // Pixels (px), Points (pt)
    {AppLocale::De, {3320}},
    {AppLocale::Es, {53, 242, 329, 457, 458, 504, 736, 1317}},
    {AppLocale::Pt, {329, 504, 1317}},
};

TEST(TextTableTranslations, EveryLanguageHasItsOwnTexts) {
  for (TextKey key : kAllTextKeys) {
    if (text_is_single(key)) continue;
    const int k = static_cast<int>(key);
    const auto en = lookup_text(AppLocale::En, key);
    for (int l = 0; l < kLocaleCount; ++l) {
      const auto lang = static_cast<AppLocale>(l);
      if (lang == AppLocale::En) continue;
      EXPECT_FALSE(text_is_fallback(lang, key)) << "key " << k << " has no " << lang_code(lang) << " text";
      if (lookup_text(lang, key) != en) continue;
      auto same = kSameWord.find(lang);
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
};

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
  EXPECT_EQ(tr_plural(AppLocale::En, 1, TextKey::n1_node_ok, TextKey::nodes_ok), "1 node ok");
  EXPECT_EQ(tr_plural(AppLocale::En, 12, TextKey::n1_node_ok, TextKey::nodes_ok), "12 nodes ok");
  EXPECT_EQ(tr_plural(AppLocale::En, 0, TextKey::n1_file_written, TextKey::files_written), "0 files written");
  EXPECT_EQ(tr_plural(AppLocale::ZhHans, 12, TextKey::n1_node_ok, TextKey::nodes_ok), "12 个节点正常");
}

TEST(TextTableTranslations, GivenRows) {
  struct Row {
    TextKey key;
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
  for (const auto& row : rows)
    for (int l = 0; l < kLocaleCount; ++l)
      EXPECT_EQ(lookup_text(static_cast<AppLocale>(l), row.key), row.texts[l]) << static_cast<int>(row.key) << " " << l;
  EXPECT_EQ(tr_fmt(AppLocale::Ja, TextKey::update_available_44, {"5.0"}).find("5.0") != std::string::npos, true);
}

}  // namespace
}  // namespace wd
