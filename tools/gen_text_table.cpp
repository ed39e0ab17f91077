// Generates the interface text table from the per-language text files.
//
//   gen_text_table <texts folder> <out header> <out source>
//
// Each file "<code>.txt" holds one line per key: the key number, ": ", then the text in double
// quotes, where \n stands for a line break and every other backslash is literal. "en.txt" names
// every translatable key, "shared.txt" the keys with one text for all languages. A language file
// that lacks a key falls back to English (the table records which texts did).
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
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
  if (out.size() > 70) out = out.substr(0, 67) + "...";
  // Never end a line comment with a backslash.
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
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
         "namespace wd {\n\n// Every text the interface shows, by its fixed number.\nenum class TextKey : std::uint16_t {\n";
    for (const auto& [k, v] : all) h << "  k" << k << " = " << k << ",  // " << comment_text(v) << "\n";
    h << "};\n\ninline constexpr std::size_t kTextKeyCount = " << all.size() << ";\n"
      << "inline constexpr std::uint16_t kTextKeyMax = " << max_key << ";\n"
      << "// Every key in ascending order.\nextern const TextKey kAllTextKeys[kTextKeyCount];\n\n}  // namespace wd\n";

    std::ofstream c(argv[3], std::ios::binary);
    c << "// Generated from the text files; do not edit.\n#include \"i18n/text_table_data.hpp\"\n\nnamespace wd {\n\n";
    c << "const TextKey kAllTextKeys[kTextKeyCount] = {";
    int n = 0;
    for (const auto& [k, _] : all) c << (n++ % 12 == 0 ? "\n  " : " ") << "TextKey::k" << k << ",";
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
