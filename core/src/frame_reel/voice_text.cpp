/*
 * Holds the text rules of the voice code: cleaning a line, cutting a transcript into sentences,
 * finding a free output name and wording a failed run. Text is cut by code point, so lengths count
 * characters and no cut falls inside one.
 */
#include "frame_reel/voice_text.hpp"

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "common/text.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

namespace {

bool is_terminator(char32_t c) {
  return c == U'\n' || c == U'!' || c == U'.' || c == U'?' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) utf8_append(out, utf8_next(s, pos));
  return out;
}

}  // namespace

std::string spoken_line(std::string_view line) {
  // Trims again after each dash, so "- -5 degrees" becomes "5 degrees"; dashes further in stay.
  std::string_view s = trim(line);
  while (!s.empty() && s.front() == '-') s = trim(s.substr(1));
  return std::string(s);
}

std::vector<std::string> cut_sentences(std::string_view transcript) {
  std::vector<std::string> out;
  std::string current;
  std::size_t chars = 0;
  auto finish = [&] {
    std::string line = spoken_line(current);
    if (!line.empty()) out.push_back(std::move(line));
    current.clear();
    chars = 0;
  };
  for (std::size_t pos = 0; pos < transcript.size();) {
    char32_t c = utf8_next(transcript, pos);
    utf8_append(current, c);
    ++chars;
    // A terminator within the first 7 characters does not cut: "Hi. How are you?" passes the dot
    // at 3 and ends at 16 as one sentence. Without a terminator the cut comes at 120.
    if ((is_terminator(c) && chars > 7) || chars >= 120) finish();
  }
  // Delivers a tail without a terminator; if nothing is left, finish adds nothing.
  finish();
  return out;
}

std::optional<fs::path> unique_output_path(const fs::path& source, std::string_view suffix) {
  fs::path folder = source.parent_path();
  if (folder.empty()) folder = ".";
  std::string stem = source.stem().string();
  if (stem.empty() || !utf8_valid(stem)) stem = "reel";
  const std::string base = stem + "_" + std::string(suffix);
  std::error_code ec;
  fs::path candidate = folder / (base + ".wav");
  // A lookup error counts as taken. The name is not reserved, so callers copy without overwriting.
  if (!fs::exists(candidate, ec) && !ec) return candidate;
  for (int n = 1; n <= 10000; ++n) {
    candidate = folder / (base + "_" + std::to_string(n) + ".wav");
    ec.clear();
    if (!fs::exists(candidate, ec) && !ec) return candidate;
  }
  return std::nullopt;
}

std::string clone_suffix(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "clone%02zu", n);
  return buf;
}

std::string exit_status_text(int exit_code, int signal) {
  if (signal > 0) return "killed by signal " + std::to_string(signal);
  if (exit_code < 0) {
    char buf[32];
    // Negative codes show as 32-bit hex: -1 becomes 0xffffffff.
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<std::uint32_t>(exit_code));
    return std::string("exit code: ") + buf;
  }
  return "exit code: " + std::to_string(exit_code);
}

std::string output_tail(std::string_view err, std::string_view out, std::size_t max_chars) {
  std::string text = std::string(trim(valid_utf8(err)));
  if (text.empty()) text = std::string(trim(valid_utf8(out)));
  const std::size_t chars = utf8_length(text);
  if (chars <= max_chars) return text;
  // Converts characters to bytes: for 1000 characters and a limit of 800, it is the byte length of
  // the first 200.
  std::size_t skip = utf8_prefix(text, chars - max_chars).size();
  return text.substr(skip);
}

}  // namespace wd::frame_reel
