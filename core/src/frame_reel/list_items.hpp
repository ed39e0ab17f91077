#pragma once
// FrameReel's folders, clips, compositions and library settings as far as the lists need them,
// with the item constructors of the folders, clips and compositions lists.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lists/filter_tree.hpp"

namespace wd::frame_reel {

struct FolderItem {
  std::string id;  // "folder_<nanoseconds>"
  std::string name;
  std::string path;  // empty for a folder made from a name alone
  std::uint64_t created = 0;
  bool operator==(const FolderItem&) const = default;
};

struct MediaSpan {
  std::string path;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const MediaSpan&) const = default;
};

struct ClipItem {
  std::string id;  // "clip_<nanoseconds>"
  std::string name;
  std::uint64_t created = 0;
  std::string path;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const ClipItem&) const = default;
};

struct CompositionItem {
  std::string id;  // "comp_<nanoseconds>"
  std::string name;
  std::uint64_t created = 0;
  std::vector<MediaSpan> spans;
  bool operator==(const CompositionItem&) const = default;
};

// A condition of the older flat filter list: always on the file name. Read, never written.
struct NameCond {
  std::uint64_t id = 0;
  lists::FilterOp op = lists::FilterOp::Contains;
  std::string value;
  bool operator==(const NameCond&) const = default;
};

// The library's view preferences: which kinds are listed, the name prefixes the sort ignores and
// the filter tree on file paths (conditions test "file_name", "stem", "extension" or "rel_path").
struct ReelPrefs {
  bool show_audio = true;
  bool show_video = true;
  bool show_image = true;
  bool show_subtitle = true;
  std::string strip_prefix;  // the single prefix of older files: read, no longer written
  std::vector<std::string> strip_prefixes;
  bool filter_and = true;        // older files: how `filters` combine; read, never written
  std::vector<NameCond> filters;  // older files: flat conditions; read, never written
  lists::FilterGroup filter_root{1, lists::FilterCombine::And, {}};
  std::uint64_t next_filter_id = 2;
  bool operator==(const ReelPrefs&) const = default;
};

FolderItem new_reel_folder(std::string name);
// A new folder entry pointing at the source's path.
FolderItem duplicate_reel_folder(const FolderItem& source, std::string name);

ClipItem make_clip_item_from_span(std::string name);
ClipItem make_clip_list_item(const ClipItem& source, std::string name);
CompositionItem make_comp_item_from_spans(std::string name);
CompositionItem make_comp_list_item(const CompositionItem& source, std::string name);

// Hover text of a clip row: "1.5s–4.0s", then a line feed and the path when there is one.
std::string clip_span_text(const ClipItem& clip);
// Hover text of a composition row: one line per span ("1. a.wav  0.0s–2.5s"); none without spans.
std::optional<std::string> composition_hover_text(const CompositionItem& comp);

}  // namespace wd::frame_reel
