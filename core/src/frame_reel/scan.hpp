#pragma once
// The FrameReel library on disk: the media kind of a file by its extension, the walk of a library
// folder into its filtered, prefix-sorted media list, the file count of a folder, the filter tree's
// evaluation and editing, and the cache that runs those walks as jobs (never in a frame).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/jobs.hpp"
#include "frame_reel/list_items.hpp"
#include "lists/filter_tree.hpp"
#include "lists/media_kinds.hpp"

namespace wd::frame_reel {

// The shared extension table (lists/media_kinds.hpp) under FrameReel's own names.
using ReelMediaKind = lists::MediaKind;

ReelMediaKind reel_media_kind(std::string_view path);

inline constexpr std::size_t kLibraryListLimit = 2000;

// The filtered media files under a library folder, sorted by their prefix-stripped keys; at most
// 2000 media files are kept by the walk before the filters apply. Hidden entries, links, sockets,
// FIFOs and devices are skipped.
std::vector<std::string> collect_library_media(const std::string& folder, const ReelPrefs& prefs);
// Visible files under a folder, at most 2000.
std::uint64_t count_files_recursive(const std::string& folder);

bool filter_accepts(const lists::FilterGroup& group, std::string_view path, std::string_view library_folder);
// The text a condition's field tests: "file_name", "stem", "extension" or "rel_path".
std::string filter_subject_text(std::string_view path, std::string_view field, std::string_view library_folder);
bool insert_filter_node_after(lists::FilterGroup& group, std::uint64_t target, const lists::FilterNode& node);
bool remove_filter_node(lists::FilterGroup& group, std::uint64_t target);

// The list-widget callbacks of the clips and compositions lists.
ClipItem new_clip_item(std::string name);
ClipItem duplicate_clip_item(const ClipItem& source, std::string name);
CompositionItem new_comp_item(std::string name);
CompositionItem duplicate_comp_item(const CompositionItem& source, std::string name);

// One folder of the media tree: at most 300 visible entries in the order the folder gives, then
// folders first and each group by natural name order (stable). Links and special files are
// skipped; a folder's count is its visible files directly inside.
struct TreeEntry {
  std::string path;
  std::string name;  // empty when not valid UTF-8
  bool is_folder = false;
  std::optional<std::uint64_t> size;         // files whose metadata was read
  std::optional<std::uint64_t> folder_files;  // folders: count_folder_files
  bool operator==(const TreeEntry&) const = default;
};
inline constexpr std::size_t kTreeListLimit = 300;
std::vector<TreeEntry> list_tree_folder(const std::string& folder);
// Visible regular files directly in a folder (not recursive, no limit); 0 when unreadable.
std::uint64_t count_folder_files(const std::string& folder);

// Folder listings as jobs, cached by folder, refresh counter and the prefs that shape them. The
// frame asks every time; a new key starts a job and gives the previous listing of the same folder
// meanwhile (none for a folder never listed). The media list and the file count are read again
// whenever the tree is (a folder opened or closed) and after `refresh`, so the carousel shows
// what the tree shows.
class LibraryScanCache {
 public:
  // Every listing is read again (a folder picked in the folder list).
  void refresh() { ++refreshes_; }
  struct Listing {
    std::vector<std::string> files;
    bool current = false;  // false while a newer listing is being made
  };
  std::optional<Listing> media(jobs::JobRunner& runner, const std::string& folder, const ReelPrefs& prefs,
                               std::uint64_t generation);
  std::optional<std::uint64_t> file_count(jobs::JobRunner& runner, const std::string& folder, std::uint64_t generation);
  // The tree's listings of the library folder and its expanded folders, made together on a job.
  using TreeListings = std::map<std::string, std::vector<TreeEntry>>;
  std::optional<TreeListings> tree(jobs::JobRunner& runner, std::vector<std::string> folders, std::uint64_t generation);
  bool busy() const { return media_job_.running() || count_job_.running() || tree_job_.running(); }

 private:
  struct MediaKey {
    std::string folder;
    std::uint64_t generation = 0;
    std::uint64_t reads = 0;  // refreshes and tree re-reads
    bool audio = true, video = true, image = true, subtitle = true;
    std::vector<std::string> prefixes;
    lists::FilterGroup root;
    bool operator==(const MediaKey&) const = default;
  };
  std::optional<MediaKey> media_key_, media_pending_;
  std::vector<std::string> media_files_;
  jobs::Job<std::vector<std::string>> media_job_;
  std::uint64_t refreshes_ = 0, tree_reads_ = 0;
  std::optional<std::tuple<std::string, std::uint64_t, std::uint64_t>> count_key_, count_pending_;
  std::uint64_t count_ = 0;
  jobs::Job<std::uint64_t> count_job_;
  std::optional<std::tuple<std::vector<std::string>, std::uint64_t, std::uint64_t>> tree_key_, tree_pending_;
  TreeListings tree_;
  jobs::Job<TreeListings> tree_job_;
};

}  // namespace wd::frame_reel
