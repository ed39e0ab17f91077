/*
 * Builds the rows of the folders, clips and compositions lists and the hover texts for them. Each
 * duplicating constructor goes through its plain one, so a copy takes over only the media data of
 * its source and gets an id, a name and a creation time of its own. The hover texts share
 * span_text, which gives both ends of a range in seconds.
 */
#include "frame_reel/list_items.hpp"

#include <cstdio>
#include <filesystem>

#include "common/text.hpp"
#include "lists/ids.hpp"

namespace wd::frame_reel {

FolderItem new_reel_folder(std::string name) {
  FolderItem f;
  f.id = lists::kind_id("folder");
  f.name = std::move(name);
  f.created = unix_now_secs();
  return f;
}

FolderItem duplicate_reel_folder(const FolderItem& source, std::string name) {
  FolderItem f = new_reel_folder(std::move(name));
  f.path = source.path;
  return f;
}

ClipItem make_clip_item_from_span(std::string name) {
  ClipItem c;
  c.id = lists::kind_id("clip");
  c.name = std::move(name);
  c.created = unix_now_secs();
  return c;
}

ClipItem make_clip_list_item(const ClipItem& source, std::string name) {
  ClipItem c = make_clip_item_from_span(std::move(name));
  c.path = source.path;
  c.start_ms = source.start_ms;
  c.end_ms = source.end_ms;
  return c;
}

CompositionItem make_comp_item_from_spans(std::string name) {
  CompositionItem c;
  c.id = lists::kind_id("comp");
  c.name = std::move(name);
  c.created = unix_now_secs();
  return c;
}

CompositionItem make_comp_list_item(const CompositionItem& source, std::string name) {
  CompositionItem c = make_comp_item_from_spans(std::move(name));
  c.spans = source.spans;
  return c;
}

namespace {

// Rounded to one decimal, for display only: 1500 gives "1.5s" and 2480 gives "2.5s".
std::string seconds_text(std::uint64_t ms) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1fs", static_cast<double>(ms) / 1000.0);
  return buf;
}

std::string span_text(std::uint64_t start_ms, std::uint64_t end_ms) {
  return seconds_text(start_ms) + "\u2013" + seconds_text(end_ms);
}

// The last component of a path when it is valid text, else the whole path.
std::string file_name_of(const std::string& path) {
  // A path that ends in a separator has an empty filename, so it is shown whole.
  std::string last = std::filesystem::path(path).filename().string();
  if (last.empty()) return path;
  std::size_t pos = 0;
  while (pos < last.size()) {
    // utf8_next reports unreadable bytes as U+FFFD; a name that really contains that character
    // also falls back to the whole path.
    if (utf8_next(last, pos) == 0xFFFD) return path;
  }
  return last;
}

}  // namespace

std::string clip_span_text(const ClipItem& clip) {
  std::string out = span_text(clip.start_ms, clip.end_ms);
  if (!clip.path.empty()) out += "\n" + clip.path;
  return out;
}

std::optional<std::string> composition_hover_text(const CompositionItem& comp) {
  if (comp.spans.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < comp.spans.size(); ++i) {
    const MediaSpan& s = comp.spans[i];
    if (i > 0) out += '\n';
    out += std::to_string(i + 1) + ". " + file_name_of(s.path) + "  " + span_text(s.start_ms, s.end_ms);
  }
  return out;
}

}  // namespace wd::frame_reel
