#include "agent_desk/office_text.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "agent_desk/sandbox.hpp"
#include "agent_desk/tool_text.hpp"
#include "common/unicode_text.hpp"
#include "paper_turn/package.hpp"

namespace wd::agent_desk {

namespace fs = std::filesystem;
namespace tt = tooltext;

namespace {

constexpr std::uintmax_t kWholeReadLimit = 64ull << 20;

Result<std::string> read_whole(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) return fail("Is a directory (os error 21)");
  auto bytes = read_project_file(p, kWholeReadLimit);
  if (!bytes && bytes.error().find("is larger than") != std::string::npos)
    return fail("file is larger than 64 MiB; not read whole");
  return bytes;
}

// A named pipe, device or socket under a document's name is refused before any reader opens it:
// opening one would wait for a writer that never comes.
Status regular_or_folder(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  if (ec || fs::is_regular_file(st) || fs::is_directory(st) || !fs::exists(st)) return {};
  const char* kind = fs::is_fifo(st) ? "a named pipe" : fs::is_socket(st) ? "a socket" : "a device";
  return fail("`" + p.filename().string() + "` is not a regular file (" + kind + ")");
}

bool starts_at(std::string_view s, std::size_t i, std::string_view prefix) {
  return s.size() - i >= prefix.size() && s.compare(i, prefix.size(), prefix) == 0;
}

}  // namespace

bool is_alphabetic(char32_t c) { return unicode_alphabetic(c); }

bool is_numeric(char32_t c) { return unicode_numeric(c); }

std::string unicode_lower(std::string_view text) { return wd::unicode_lower(text); }

std::string_view trim_unicode(std::string_view text) { return tt::trim(text); }

void push_if_translatable(std::vector<std::string>& list, std::string candidate) {
  std::string_view t = tt::trim(candidate);
  std::size_t i = 0;
  while (i < t.size()) {
    char32_t c = tt::next_char(t, i);
    if ((c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || (c >= 0xAA && is_alphabetic(c))) {
      list.push_back(std::move(candidate));
      return;
    }
  }
}

std::string word_xml_to_text(std::string_view xml) {
  std::string raw;
  auto line_break = [&] {
    if (!raw.empty() && raw.back() != '\n') raw += '\n';
  };
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::size_t i = 0;
  while (i < xml.size()) {
    const char c = xml[i];
    if (c == '\0') break;
    if (c == '<') {
      if (starts_at(xml, i, "<w:p ") || starts_at(xml, i, "<w:p>") || starts_at(xml, i, "</w:p>") ||
          starts_at(xml, i, "<w:br") || starts_at(xml, i, "<w:tab"))
        line_break();
      std::size_t gt = xml.find('>', i);
      if (gt == std::string_view::npos) break;
      i = gt + 1;
      continue;
    }
    if (c == '&') {
      bool done = false;
      for (const auto& [name, ch] : kEntities)
        if (starts_at(xml, i, name)) {
          raw += ch;
          i += name.size();
          done = true;
          break;
        }
      if (!done) {
        raw += '&';
        ++i;
      }
      continue;
    }
    raw += c;
    ++i;
  }
  std::string out;
  bool last_empty = false;
  std::size_t start = 0;
  while (start <= raw.size()) {
    std::size_t nl = raw.find('\n', start);
    std::string_view line = std::string_view(raw).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = tt::trim(line);
    if (!line.empty()) {
      out.append(line);
      out += '\n';
      last_empty = false;
    } else {
      if (!last_empty) out += '\n';
      last_empty = true;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return std::string(tt::trim(out));
}

Result<std::string> read_docx_plain_text(const fs::path& path) {
  {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return fail("open docx: Is a directory (os error 21)");
    if (auto s = regular_or_folder(path); !s) return fail(s.error());
    auto probe = read_project_file(path, 0);
    if (!probe && probe.error().find("is larger than") == std::string::npos) return fail("open docx: " + probe.error());
  }
  auto zip = paper_turn::ZipReader::open(path);
  if (!zip) return fail("docx zip: " + paper_turn::format_conversion_error(zip.error()));
  auto idx = zip->locate("word/document.xml");
  if (!idx) return fail("docx missing word/document.xml: specified file not found in archive");
  auto r = zip->read(*idx, kWholeReadLimit);
  if (r.status == paper_turn::ZipReader::ReadStatus::TooLarge)
    return fail("read document.xml: larger than 64 MiB");
  if (r.status != paper_turn::ZipReader::ReadStatus::Ok) {
    if (zip->info(*idx).encrypted) return fail("docx missing word/document.xml: " + r.error);
    return fail("read document.xml: " + r.error);
  }
  if (!utf8_valid(r.data)) return fail("read document.xml: stream did not contain valid UTF-8");
  return word_xml_to_text(r.data);
}

Result<std::string> read_document_text(const fs::path& path) {
  const std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0 && name != ".." && tt::lower_ascii(name.substr(dot + 1)) == "docx")
    return read_docx_plain_text(path);
  auto bytes = read_whole(path);
  if (!bytes) return bytes;
  if (!utf8_valid(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace wd::agent_desk
