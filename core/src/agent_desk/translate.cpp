/*
 * Turns office documents and PDFs into translated copies of themselves by way of a chat model,
 * then writes them over the originals. For each file the text fragments are collected, reduced to
 * distinct strings, sent in numbered batches and read back into a source-to-translation map, from
 * which the file is rebuilt. The prompt, the item numbering and the reply parser share one format,
 * so they have to change together. Translation works in memory alone; writing starts after the
 * whole list of files has come through.
 */
#include "agent_desk/translate.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "agent_desk/chat.hpp"
#include "agent_desk/office_text.hpp"
#include "agent_desk/ooxml_edit.hpp"
#include "agent_desk/pdf_translate.hpp"
#include "agent_desk/sandbox.hpp"
#include "agent_desk/tool_text.hpp"
#include "common/json.hpp"

namespace wd::agent_desk {

namespace tt = tooltext;

namespace {

// Both limits apply to one request. The first string of a batch is taken without a check, so a
// string longer than the character limit still goes out, alone.
constexpr std::size_t kBatchItems = 20;
constexpr std::size_t kBatchChars = 3199;

// Counts decoded characters, not bytes, so a CJK string weighs as much as a Latin one of the same
// length.
std::size_t char_count(std::string_view s) {
  std::size_t i = 0, n = 0;
  while (i < s.size()) {
    tt::next_char(s, i);
    ++n;
  }
  return n;
}

// A null flag means the work cannot be cancelled.
bool cancelled(const std::atomic<bool>* c) { return c && c->load(); }

}  // namespace

// Matches the trimmed, lowercased input against the aliases, so " JP " gives "日本語" and "zh-TW"
// gives "繁體中文". A name not in the table comes back trimmed but in its own case, and goes into the
// prompt like that.
std::string target_language_name(std::string_view language) {
  const std::string trimmed(tt::trim(language));
  const std::string key = unicode_lower(trimmed);
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> table = {
      {"English", {"en", "eng", "english", "英文", "英语", "英語"}},
      {"简体中文", {"zh", "cn", "zh-cn", "zh-hans", "中文", "简体", "汉语", "漢語", "简体中文"}},
      {"繁體中文", {"zh-tw", "zh-hant", "繁体", "繁體", "繁体中文", "繁體中文"}},
      {"日本語", {"ja", "jp", "japanese", "日文", "日语", "日語", "日本語"}},
      {"한국어", {"ko", "kr", "korean", "韩文", "韩语", "韓語", "한국어"}},
      {"français", {"fr", "french", "法文", "法语", "法語"}},
      {"Deutsch", {"de", "german", "德文", "德语", "德語"}},
      {"español", {"es", "spanish", "西班牙文", "西班牙语"}},
      {"português", {"pt", "portuguese", "葡萄牙文", "葡萄牙语"}},
  };
  for (const auto& [name, texts] : table)
    for (auto t : texts)
      if (key == t) return std::string(name);
  return trimmed;
}

// Picks English when ideographs make up more than a third of the letters, else Simplified Chinese.
// With 10 ideographs that also count as letters, 19 Latin letters give 29 < 30 and so English,
// while 20 give 30 and so Chinese. Text without letters ends up as Chinese. Only the first 80
// fragments are looked at.
std::string detect_target_language(const std::vector<std::string>& fragments) {
  std::size_t letters = 0, cjk = 0;
  for (std::size_t f = 0; f < fragments.size() && f < 80; ++f) {
    std::string_view s = fragments[f];
    std::size_t i = 0;
    while (i < s.size()) {
      char32_t c = tt::next_char(s, i);
      // Setting bit 0x20 folds ASCII capitals onto small letters. Digits, spaces and ASCII
      // punctuation are not counted, so a sheet full of numbers does not sway the choice.
      if ((c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || (c >= 0xAA && is_alphabetic(c))) ++letters;
      if (c >= 0x4E00 && c <= 0x9FFF) ++cjk;
    }
  }
  return std::max<std::size_t>(letters, 1) < 3 * cjk ? "English" : "简体中文";
}

// Returns exactly n entries in item order, or nothing when the reply is unusable. Items the model
// left out are empty strings, which finish_translation later replaces with the source.
std::optional<std::vector<std::string>> parse_translation_reply(std::string_view reply, std::size_t n) {
  // Cutting from the first "[" to the last "]" drops prose or a code fence around the array.
  const std::size_t open = reply.find('[');
  const std::size_t close = reply.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  auto parsed = wd::json::parse_lenient(reply.substr(open, close - open + 1), wd::json::kPeerDepth);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  const wd::json::Json& v = *parsed;
  std::vector<std::optional<std::string>> slots(n);
  bool by_position = true;
  std::size_t p = 0;
  for (const auto& e : v) {
    const bool indexed = e.is_object() && e.contains("i") &&
                         (e["i"].is_number_unsigned() || (e["i"].is_number_integer() && e["i"].get<std::int64_t>() >= 0));
    if (indexed) {
      // Once one entry carries an index, later entries without one are ignored, since their
      // position can no longer be relied on.
      by_position = false;
      const auto i = e["i"].get<std::uint64_t>();
      // An index outside the batch is dropped, and a repeated index overwrites the earlier text.
      if (i < n && e.contains("t") && e["t"].is_string()) slots[i] = e["t"].get<std::string>();
    } else if (by_position && p < n) {
      if (e.is_string())
        slots[p] = e.get<std::string>();
      else if (e.is_object() && e.contains("t") && e["t"].is_string())
        slots[p] = e["t"].get<std::string>();
    }
    // Advances for unusable entries too, so the ones after them keep their positions.
    ++p;
  }
  std::size_t filled = 0;
  for (const auto& s : slots) filled += s.has_value();
  // At least half the items, rounded up, must be filled: 3 of 5, or 1 of 1. Below that the caller
  // asks again.
  if (filled < (n + 1) / 2) return std::nullopt;
  std::vector<std::string> out;
  for (auto& s : slots) out.push_back(s.value_or(""));
  return out;
}

// Turns a literal backslash-n back into a line break, but only if the source had a real break and
// the translation has none. A source such as "C:\new" on one line therefore keeps its backslash.
std::string restore_line_breaks(std::string_view translation, std::string_view source) {
  if (source.find('\n') != std::string_view::npos && translation.find('\n') == std::string_view::npos &&
      translation.find("\\n") != std::string_view::npos)
    return tt::replace_all(std::string(translation), "\\n", "\n");
  return std::string(translation);
}

// A blank slot falls back to the source text, so a skipped item never erases text in the document.
std::string finish_translation(std::string_view slot, std::string_view source) {
  if (tt::trim(slot).empty()) return std::string(source);
  return restore_line_breaks(slot, source);
}

// The keys "i" and "t" are the ones parse_translation_reply looks for, and the encoded line breaks
// are those translation_items_text produces.
std::string translation_system_prompt(std::string_view language) {
  return "You translate office-document fragments into " + std::string(language) + ".\n" +
         "Reply with a JSON array only: [{\"i\":0,\"t\":\"...\"}, ...].\n"
         "Keep numbers, line breaks encoded as \\n, and placeholders like {0}, %s, {{name}}.\n"
         "Do not add quotes around the whole reply. Do not explain.";
}

// Puts each item on one line, numbered from 0 within its batch. An item "A", CR, LF, "B" at
// position 0 becomes "0: A\nB" with a literal backslash-n.
std::string translation_items_text(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t k = 0; k < items.size(); ++k) {
    std::string t = tt::replace_all(items[k], "\r", "");
    t = tt::replace_all(std::move(t), "\n", "\\n");
    out += std::to_string(k) + ": " + t + "\n";
  }
  return out;
}

// Writes nothing itself: the result holds a line for the report and, only when something changed,
// the new file content. Expects the extension in lower case without its dot.
Result<TranslatedFile> translate_document(const fs::path& absolute, std::string_view shown, std::string_view ext,
                                          const std::optional<std::string>& language, const ChatEndpoint& endpoint,
                                          const std::atomic<bool>* cancel) {
  const std::string path(shown);
  std::string bytes;
  {
    auto read = read_project_file(absolute);
    if (!read) return fail("read `" + path + "`: " + read.error());
    bytes = std::move(*read);
  }
  const auto kind = office_kind_from_ext(ext);
  Result<std::vector<std::string>> fragments = std::vector<std::string>{};
  // Only the PDF collector fills these two; for Office files they stay empty, and so does the note
  // built from them below.
  std::size_t glyph_coded = 0;
  std::vector<std::size_t> glyph_pages;
  if (kind)
    fragments = collect_office_fragments(bytes, *kind);
  else if (ext == "pdf")
    fragments = collect_pdf_fragments(bytes, &glyph_coded, &glyph_pages);
  else if (ext == "doc" || ext == "xls" || ext == "ppt")
    return fail("`" + path + "` is a legacy Office binary; save as ." + std::string(ext) + "x first");
  else
    return fail("`" + path + "` is not docx/xlsx/pptx/pdf (got ." + std::string(ext) + ")");
  if (!fragments) return fail(fragments.error());
  // Text the method cannot rewrite is not "no text": the reason is said, and nothing is changed.
  if (fragments->empty() && glyph_coded > 0)
    return fail(path + ": its " + std::to_string(glyph_coded) +
                " text string(s) are drawn through font encodings (composite or subset fonts) that in-place PDF "
                "translation cannot rewrite; convert the PDF to .docx and translate that");
  if (fragments->empty()) return TranslatedFile{path + ": no translatable text (empty, scanned, or image-only)", {}};

  // A blank language counts as none given, and the target is then guessed from the text.
  const std::string lang = language && !tt::trim(*language).empty() ? target_language_name(*language)
                                                                    : detect_target_language(*fragments);
  // Each distinct string is sent once, in order of first appearance. The map is keyed by source
  // text, so repeats all get the same translation.
  std::vector<std::string> unique;
  {
    std::set<std::string, std::less<>> seen;
    for (const auto& f : *fragments)
      if (seen.insert(f).second) unique.push_back(f);
  }
  const std::string label = provider_chip_label(endpoint.provider) + ": ";
  const std::string system = translation_system_prompt(lang);
  TranslationMap map;
  std::size_t next = 0;
  while (next < unique.size()) {
    std::vector<std::string> batch{unique[next]};
    std::size_t chars = char_count(unique[next]);
    ++next;
    while (next < unique.size() && batch.size() < kBatchItems) {
      const std::size_t c = char_count(unique[next]);
      // With strings of 3000, 150 and 100 characters, the first two fit (3150) and the third would
      // make 3250, so it opens the next batch.
      if (chars + c > kBatchChars) break;
      chars += c;
      batch.push_back(unique[next++]);
    }
    if (cancelled(cancel)) return fail("cancelled");
    const std::string items = translation_items_text(batch);
    auto reply = chat_once(endpoint, system, "Translate each numbered item to " + lang + ":\n" + items, cancel);
    if (!reply) return fail(label + reply.error());
    if (cancelled(cancel)) return fail("cancelled");
    auto slots = parse_translation_reply(*reply, batch.size());
    // One retry with the same items. Its message names no language; that comes from the system
    // prompt. A second unusable reply fails the whole document.
    if (!slots) {
      auto again = chat_once(endpoint, system,
                             "Your last reply was not valid JSON. Translate again. JSON array only.\n" + items, cancel);
      if (!again) return fail(label + again.error());
      slots = parse_translation_reply(*again, batch.size());
      if (!slots)
        return fail("model did not return JSON translations (got " + std::to_string(char_count(*reply)) + " chars)");
    }
    for (std::size_t k = 0; k < batch.size(); ++k) map[batch[k]] = finish_translation((*slots)[k], batch[k]);
  }
  std::size_t changed = 0;
  // Compared without outer whitespace, so a reply that differs only in padding does not count as a
  // translation.
  for (const auto& [src, dst] : map) changed += tt::trim(src) != tt::trim(dst);
  const std::string total = std::to_string(fragments->size());
  // Strings drawn through font encodings the method cannot rewrite stay as they were: counted,
  // so the line never reads as if the whole file was translated.
  std::string pages;
  for (std::size_t n : glyph_pages) pages += (pages.empty() ? "" : ", ") + std::to_string(n);
  const std::string untranslated =
      glyph_coded == 0 ? std::string()
                       : " " + std::to_string(glyph_coded) + " more text string(s) drawn through composite or subset fonts " +
                             "could not be translated and stay as they were (page" + (glyph_pages.size() == 1 ? " " : "s ") +
                             pages + ").";
  if (changed == 0)
    return TranslatedFile{path + ": model returned the same text (" + lang + ", " + total + " unit(s))" +
                              (untranslated.empty() ? "" : "." + untranslated),
                          {}};
  // Rebuilt from the same bytes the fragments were collected from, not from a second read of the
  // file.
  Result<std::string> rebuilt = kind ? apply_office_translations(bytes, *kind, map) : write_pdf_translations(bytes, map);
  if (!rebuilt) return fail(rebuilt.error());
  std::string line = path + ": translated " + std::to_string(changed) + "/" + total + " unit(s) → " + lang + " (in place).";
  if (!kind) line += " PDF: layout is kept; CJK in a Latin-only font may show as boxes." + untranslated;
  return TranslatedFile{std::move(line), std::move(*rebuilt)};
}

// Works in two passes: translate every file, then write. A failure in the first pass leaves all
// files untouched; a failed write does not undo the ones before it.
Result<std::string> translate_files(const std::string& project, const std::vector<std::string>& paths,
                                    const std::optional<std::string>& language, const ChatEndpoint& endpoint,
                                    const std::atomic<bool>* cancel) {
  if (paths.empty()) return fail("missing arg `path` (or `paths`)");
  // Holds a finished file in memory until the write pass.
  struct Pending {
    fs::path absolute;
    std::string shown;
    TranslatedFile done;
  };
  std::vector<Pending> pending;
  const std::string none_written = paths.size() > 1 ? " (no file was changed)" : "";
  for (const auto& p : paths) {
    if (cancelled(cancel)) return fail("cancelled");
    auto resolved = resolve_existing_path(project, p);
    if (!resolved) {
      // A path inside the project that names nothing is "not a file"; a refused path keeps its text.
      const fs::path below = fs::path(project) / normalize_rel_path(p);
      std::error_code ec;
      // Relies on the wording of the resolver's error. The link itself is checked, not its target,
      // so a dangling link counts as existing and keeps the resolver's message.
      if (resolved.error().rfind("path not found", 0) == 0 && !fs::exists(fs::symlink_status(below, ec)))
        return fail("`" + p + "` is not a file" + none_written);
      return fail(resolved.error() + none_written);
    }
    std::error_code ec;
    if (!fs::is_regular_file(*resolved, ec)) return fail("`" + p + "` is not a file" + none_written);
    const std::string name = fs::path(p).filename().string();
    std::string ext;
    const std::size_t dot = name.rfind('.');
    // "a.DOCX" gives "docx"; a name whose only dot comes first, such as ".docx", has no extension.
    if (dot != std::string::npos && dot != 0) ext = tt::lower_ascii(name.substr(dot + 1));
    if (!utf8_valid(ext)) ext.clear();
    auto done = translate_document(*resolved, p, ext, language, endpoint, cancel);
    if (!done) return fail(done.error() + none_written);
    pending.push_back({*resolved, p, std::move(*done)});
  }
  // Last point where a cancel is honoured; the write loop does not check, so cancelling cannot
  // stop it between two files.
  if (cancelled(cancel)) return fail("cancelled" + none_written);
  std::string out;
  std::vector<std::string> written;
  for (const auto& f : pending) {
    // Without new content the file is left alone and only its line is reported.
    if (f.done.bytes) {
      if (auto s = write_file_via_temp(f.absolute, *f.done.bytes); !s) {
        std::string names;
        for (const auto& w : written) names += (names.empty() ? "`" : ", `") + w + "`";
        return fail("write `" + f.shown + "`: " + s.error() +
                    (written.empty() ? std::string(" (no file was changed)") : "; already written: " + names));
      }
      written.push_back(f.shown);
    }
    out += (out.empty() ? "" : "\n") + f.done.line;
  }
  return out;
}

}  // namespace wd::agent_desk
