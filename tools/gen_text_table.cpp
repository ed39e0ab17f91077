// Generates the interface text table from the per-language text files.
//
//   gen_text_table <texts folder> <out header> <out source>
//
// Each file "<code>.txt" holds one line per key: the key number, ": ", then the text in double
// quotes, where \n stands for a line break and every other backslash is literal. "en.txt" names
// every translatable key, "shared.txt" the keys with one text for all languages. A language file
// that lacks a key falls back to English (the table records which texts did).
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::array<const char*, 10> kCodes = {"zh-Hans", "zh-Hant", "en", "ja", "ko",
                                                 "de",      "fr",      "es", "pt", "hi"};
constexpr int kEnglish = 2;

struct ParseError {
  std::string message;
};

std::map<int, std::string> read_texts(const std::string& path, bool must_exist) {
  std::map<int, std::string> texts;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (must_exist) throw ParseError{"cannot read " + path};
    return texts;
  }
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    auto where = path + ":" + std::to_string(line_no) + ": ";
    auto colon = line.find(": \"");
    if (colon == std::string::npos || colon == 0 || line.back() != '"' || line.size() < colon + 4)
      throw ParseError{where + "expected N: \"text\""};
    int key = 0;
    for (std::size_t i = 0; i < colon; ++i) {
      if (line[i] < '0' || line[i] > '9') throw ParseError{where + "bad key number"};
      key = key * 10 + (line[i] - '0');
    }
    std::string raw = line.substr(colon + 3, line.size() - colon - 4);
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
        text += '\n';
        ++i;
      } else {
        text += raw[i];
      }
    }
    if (!texts.emplace(key, text).second) throw ParseError{where + "key listed twice"};
  }
  return texts;
}

std::string literal(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out + "\"";
}

std::string comment_text(const std::string& s) {
  std::string out;
  for (char c : s) out += (c == '\n') ? ' ' : c;
  if (out.size() > 70) {
    // Cut at a character boundary, never inside a UTF-8 sequence.
    std::size_t cut = 67;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out = out.substr(0, cut) + "...";
  }
  // Never end a line comment with a backslash.
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// A key's name in code, made from its English text: its first words in lower case, joined by
// underscores ("Open download page" -> open_download_page). Texts without letters or digits get
// "text"; a name that is a C++ keyword or starts with a digit is adjusted.
std::string base_name(const std::string& text) {
  static const std::set<std::string> keywords = {
      "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
      "char", "class", "compl", "concept", "const", "consteval", "constexpr", "constinit", "continue", "default",
      "delete", "do", "double", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
      "friend", "goto", "if", "import", "inline", "int", "long", "module", "mutable", "namespace", "new",
      "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
      "register", "requires", "return", "short", "signed", "sizeof", "static", "struct", "switch", "template",
      "this", "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual",
      "void", "volatile", "while", "xor", "xor_eq"};
  constexpr std::size_t kMaxWords = 5;
  constexpr std::size_t kMaxChars = 40;
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\'' ) continue;  // "Don't" -> dont
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        static_cast<unsigned char>(text[i + 2]) == 0x99) {  // the typographic apostrophe
      i += 2;
      continue;
    }
    if (c >= 'A' && c <= 'Z') word += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word += static_cast<char>(c);
    else flush();
  }
  flush();
  std::string name;
  std::size_t taken = 0;
  for (const auto& w : words) {
    if (taken == kMaxWords || (!name.empty() && name.size() + 1 + w.size() > kMaxChars)) break;
    if (!name.empty()) name += '_';
    name += w;
    ++taken;
  }
  if (name.empty() && !words.empty()) name = words.front().substr(0, kMaxChars);
  if (name.empty()) return "text";
  if (name[0] >= '0' && name[0] <= '9') name = "n" + name;
  if (keywords.count(name)) name += "_text";
  return name;
}

// Every key's name: the base name, followed by the key's number where several keys would share it.
std::map<int, std::string> key_names(const std::map<int, std::string>& all) {
  std::map<std::string, int> uses;
  std::map<int, std::string> base;
  for (const auto& [k, v] : all) {
    base[k] = base_name(v);
    ++uses[base[k]];
  }
  std::map<int, std::string> names;
  for (const auto& [k, b] : base) names[k] = uses[b] > 1 ? b + "_" + std::to_string(k) : b;
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: gen_text_table <texts folder> <out header> <out source>\n";
    return 2;
  }
  std::string dir = argv[1];
  try {
    auto english = read_texts(dir + "/en.txt", true);
    auto shared = read_texts(dir + "/shared.txt", true);
    for (const auto& [k, _] : shared)
      if (english.count(k)) throw ParseError{"key " + std::to_string(k) + " is both shared and translatable"};
    std::array<std::map<int, std::string>, 10> langs;
    for (int l = 0; l < 10; ++l) {
      if (l == kEnglish) {
        langs[l] = english;
        continue;
      }
      langs[l] = read_texts(dir + "/" + kCodes[l] + ".txt", false);
      for (const auto& [k, _] : langs[l])
        if (!english.count(k))
          throw ParseError{std::string(kCodes[l]) + ".txt: key " + std::to_string(k) + " is not in en.txt"};
    }

    std::map<int, std::string> all = english;
    for (const auto& [k, v] : shared) all.emplace(k, v);
    int max_key = all.rbegin()->first;

    std::ofstream h(argv[2], std::ios::binary);
    h << "// Generated from the text files; do not edit.\n#pragma once\n#include <cstddef>\n#include <cstdint>\n\n"
         "namespace wd {\n\n// Every text the interface shows, named after its English text; the number is the key's place in\n// the text files.\nenum class TextKey : std::uint16_t {\n";
    auto names = key_names(all);
    for (const auto& [k, v] : all) h << "  " << names[k] << " = " << k << ",  // " << comment_text(v) << "\n";
    h << "};\n\ninline constexpr std::size_t kTextKeyCount = " << all.size() << ";\n"
      << "inline constexpr std::uint16_t kTextKeyMax = " << max_key << ";\n"
      << "// Every key in ascending order.\nextern const TextKey kAllTextKeys[kTextKeyCount];\n\n}  // namespace wd\n";

    std::ofstream c(argv[3], std::ios::binary);
    c << "// Generated from the text files; do not edit.\n#include \"i18n/text_table_data.hpp\"\n\nnamespace wd {\n\n";
    c << "const TextKey kAllTextKeys[kTextKeyCount] = {";
    int n = 0;
    for (const auto& [k, _] : all) c << (n++ % 6 == 0 ? "\n  " : " ") << "TextKey::" << names[k] << ",";
    c << "\n};\n\nnamespace i18n_detail {\n\nconst TextEntry kTextEntries[" << max_key + 1 << "] = {\n";
    int fallbacks = 0;
    for (int k = 0; k <= max_key; ++k) {
      auto it = all.find(k);
      if (it == all.end()) {
        c << "  {},\n";
        continue;
      }
      bool single = shared.count(k) != 0;
      c << "  {{";
      std::array<std::string, 10> texts;
      unsigned fallback_mask = 0;
      for (int l = 0; l < 10; ++l) {
        if (single) {
          texts[l] = it->second;
        } else if (auto t = langs[l].find(k); t != langs[l].end()) {
          texts[l] = t->second;
        } else {
          texts[l] = english[k];
          fallback_mask |= 1u << l;
          ++fallbacks;
        }
        c << (l ? ", " : "") << literal(texts[l]);
      }
      c << "}, {";
      for (int l = 0; l < 10; ++l) c << (l ? ", " : "") << texts[l].size();
      c << "}, " << (single ? "true" : "false") << ", " << fallback_mask << "u},\n";
    }
    c << "};\n\n}  // namespace i18n_detail\n}  // namespace wd\n";
    if (fallbacks) std::cerr << "gen_text_table: " << fallbacks << " texts fall back to English\n";
  } catch (const ParseError& e) {
    std::cerr << "gen_text_table: " << e.message << "\n";
    return 1;
  }
  return 0;
}
