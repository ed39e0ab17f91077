/*
 * Walks library folders into sorted media lists and file counts, reads single folder levels for a
 * tree view, evaluates and edits the filter tree, and caches listings made by background jobs. The
 * recursive list and the count share one depth-first walk. The three cache methods follow one
 * pattern: take a finished job, compare keys, start a job if neither the stored nor the pending
 * key fits, and return older data meanwhile. They are tied by counters: a repeated tree read
 * raises one that is part of the media and count keys, so those go stale too.
 */
#include "frame_reel/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>

#include "common/text.hpp"
#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/media_library.hpp"
#include "lists/filter.hpp"

namespace wd::frame_reel {

namespace {

using lists::FilterCondition;
using lists::FilterGroup;
using lists::FilterNode;

// Stop ends the whole walk, not just the current folder.
enum class Step { Continue, Stop };

// Walks a folder depth-first (the folder put on the stack last is read next), handing each visible
// regular file to `step` before every entry. Hidden names, links and special files are skipped;
// unreadable folders are passed over.
void walk_folder(const std::string& folder, const std::function<Step(const std::string&)>& on_file,
                 const std::function<bool()>& limit_reached) {
  // Folders wait here as paths, so only one directory handle is open at a time, however deep the
  // tree is.
  std::vector<std::string> stack{folder};
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    const std::string base = dir.ends_with('/') ? dir : dir + "/";
    while (const dirent* e = ::readdir(d)) {
      // Nothing owns the handle, so each early return has to close it itself.
      if (limit_reached()) {
        ::closedir(d);
        return;
      }
      // This also drops "." and "..", without which the walk would keep re-entering the same
      // folders.
      if (e->d_name[0] == '.') continue;
      std::string path = base + e->d_name;
      unsigned char type = e->d_type;
      // Some file systems leave d_type unset. lstat keeps a link a link, so the walk cannot follow
      // one into a loop.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        // DT_LNK stands here for everything else; neither branch below handles it.
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        stack.push_back(std::move(path));
      } else if (type == DT_REG) {
        if (on_file(path) == Step::Stop) {
          ::closedir(d);
          return;
        }
      }
    }
    ::closedir(d);
  }
}

// A condition whose value is blank does not filter yet, except for the two operators that need no
// value.
bool condition_active(const FilterCondition& c) {
  return c.op == lists::FilterOp::IsEmpty || c.op == lists::FilterOp::IsNotEmpty ||
         !lists::trim_unicode(c.value).empty();
}

// A group is active once some condition below it is, so an empty group, or one holding only blank
// conditions, is ignored.
bool node_active(const FilterNode& n) {
  if (const auto* c = std::get_if<FilterCondition>(&n.node)) return condition_active(*c);
  const auto& g = std::get<FilterGroup>(n.node);
  return std::any_of(g.children.begin(), g.children.end(), node_active);
}

// Conditions and groups are looked up through the same id, so an id has to be unique across both
// kinds for an edit to hit the intended node.
std::uint64_t node_id(const FilterNode& n) {
  if (const auto* c = std::get_if<FilterCondition>(&n.node)) return c->id;
  return std::get<FilterGroup>(n.node).id;
}

// Recurses with filter_accepts: a group goes back there, a condition is tested here.
bool node_accepts(const FilterNode& n, std::string_view path, std::string_view folder) {
  if (const auto* g = std::get_if<FilterGroup>(&n.node)) return filter_accepts(*g, path, folder);
  const auto& c = std::get<FilterCondition>(n.node);
  return cond_matches(c.op, filter_subject_text(path, c.field, folder), c.value);
}

std::string utf8_or_empty(std::string s) { return utf8_valid(s) ? s : std::string(); }

// utf8_next advances pos, which is the only step of this loop.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  for (std::size_t pos = 0; pos < s.size();) utf8_append(out, utf8_next(s, pos));
  return out;
}

}  // namespace

ReelMediaKind reel_media_kind(std::string_view path) { return lists::media_kind_of_path(path); }

std::vector<std::string> collect_library_media(const std::string& folder, const ReelPrefs& prefs) {
  std::vector<std::string> kept;
  walk_folder(
      folder,
      [&](const std::string& path) {
        if (reel_media_kind(path) != ReelMediaKind::Other) kept.push_back(path);
        return Step::Continue;
      },
      [&] { return kept.size() >= kLibraryListLimit; });

  auto shown = [&](ReelMediaKind k) {
    switch (k) {
      case ReelMediaKind::Audio: return prefs.show_audio;
      case ReelMediaKind::Video: return prefs.show_video;
      case ReelMediaKind::Image: return prefs.show_image;
      case ReelMediaKind::Subtitle: return prefs.show_subtitle;
      case ReelMediaKind::Other: return false;
    }
    return false;
  };
  // Worked out once, so a blank filter costs nothing per file.
  const bool filtering = node_active(FilterNode{prefs.filter_root});
  struct Keyed {
    std::string key;
    std::string path;
  };
  std::vector<Keyed> out;
  out.reserve(kept.size());
  const auto prefixes = effective_strip_prefixes(prefs);
  // The path is moved out last, after the kind, the filter and the name have been read from it.
  for (auto& p : kept) {
    if (!shown(reel_media_kind(p))) continue;
    if (filtering && !filter_accepts(prefs.filter_root, p, folder)) continue;
    // A name that is not valid UTF-8 is sorted as an empty name, but its path stays in the list.
    std::string name = utf8_or_empty(path_file_name(p));
    out.push_back({sort_key_of_name(name, prefixes), std::move(p)});
  }
  // Keys are built beforehand, not in each comparison. Files whose keys are equal once prefixes
  // are stripped keep the order of the walk.
  std::stable_sort(out.begin(), out.end(), [](const Keyed& a, const Keyed& b) { return natural_less(a.key, b.key); });
  std::vector<std::string> result;
  result.reserve(out.size());
  for (auto& k : out) result.push_back(std::move(k.path));
  return result;
}

// Counts regular files of any type, not only media. The limit is checked before each entry, so the
// result never passes 2000, and 2000 means that many or more.
std::uint64_t count_files_recursive(const std::string& folder) {
  std::uint64_t n = 0;
  walk_folder(
      folder, [&](const std::string&) { ++n; return Step::Continue; },
      [&] { return n >= kLibraryListLimit; });
  return n;
}

std::vector<TreeEntry> list_tree_folder(const std::string& folder) {
  std::vector<TreeEntry> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  const std::string base = folder.ends_with('/') ? folder : folder + "/";
  // Only kept entries use up the limit; hidden names, links and entries that lstat cannot read do
  // not.
  while (out.size() < kTreeListLimit) {
    const dirent* e = ::readdir(d);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    TreeEntry t;
    t.path = base + e->d_name;
    // lstat is called for each entry, since the size is needed as well as the type.
    struct stat st {};
    if (::lstat(t.path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      t.is_folder = true;
      t.folder_files = count_folder_files(t.path);
    } else if (S_ISREG(st.st_mode)) {
      t.size = static_cast<std::uint64_t>(st.st_size);
    } else {
      continue;  // links, sockets, FIFOs, devices
    }
    t.name = utf8_or_empty(e->d_name);
    out.push_back(std::move(t));
  }
  ::closedir(d);
  std::stable_sort(out.begin(), out.end(), [](const TreeEntry& a, const TreeEntry& b) {
    // Differing kinds are settled before names: a folder "z" comes before a file "a".
    if (a.is_folder != b.is_folder) return a.is_folder;
    return natural_less(a.name, b.name);
  });
  return out;
}

std::uint64_t count_folder_files(const std::string& folder) {
  std::uint64_t n = 0;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 0;
  const std::string base = folder.ends_with('/') ? folder : folder + "/";
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat((base + e->d_name).c_str(), &st) != 0) continue;
      // Folders and links may both end as DT_UNKNOWN here, because only regular files are counted.
      type = S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_REG) ++n;
  }
  ::closedir(d);
  return n;
}

// Inactive children are left out of the decision. And stops at the first child that fails, Or at
// the first that passes.
bool filter_accepts(const FilterGroup& group, std::string_view path, std::string_view library_folder) {
  bool any = false;
  for (const auto& child : group.children) {
    if (!node_active(child)) continue;
    any = true;
    const bool ok = node_accepts(child, path, library_folder);
    if (group.combine == lists::FilterCombine::And && !ok) return false;
    if (group.combine == lists::FilterCombine::Or && ok) return true;
  }
  // Getting here means that no active child failed under And, or that none passed under Or. An Or
  // group with one blank and one failing condition rejects the path; with only the blank one it
  // accepts.
  return !any || group.combine == lists::FilterCombine::And;
}

// An unknown field gives empty text, as does a missing extension.
std::string filter_subject_text(std::string_view path, std::string_view field, std::string_view library_folder) {
  if (field == "file_name") return utf8_or_empty(path_file_name(path));
  if (field == "stem") return utf8_or_empty(path_stem(path));
  if (field == "extension") return utf8_or_empty(path_extension(path).value_or(""));
  if (field == "rel_path") {
    // Component by component: the folder "/lib" does not contain "/library/x.wav".
    const fs::path p{std::string(path)}, base{std::string(library_folder)};
    // pi moves along the path in step with the folder's components and ends on the first one below
    // it: "/lib/a/x.wav" under "/lib" leaves "a/x.wav".
    auto pi = p.begin();
    bool under = !base.empty();
    for (auto bi = base.begin(); under && bi != base.end(); ++bi) {
      if (bi->empty()) continue;  // a trailing slash
      if (pi == p.end() || *pi != *bi) under = false;
      else ++pi;
    }
    std::string rel;
    if (under) {
      for (; pi != p.end(); ++pi) {
        if (!rel.empty()) rel += '/';
        rel += pi->string();
      }
    } else {
      // Outside the folder, or with an empty folder, the full path is tested.
      rel = std::string(path);
    }
    std::string text = utf8_lossy(rel);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
  }
  return {};
}

// Looks through its own children before going into subgroups. It returns right after the insert,
// because growing the vector invalidates references into it. The result is false when the id is
// not found.
bool insert_filter_node_after(FilterGroup& group, std::uint64_t target, const FilterNode& node) {
  for (std::size_t i = 0; i < group.children.size(); ++i) {
    if (node_id(group.children[i]) == target) {
      group.children.insert(group.children.begin() + static_cast<std::ptrdiff_t>(i + 1), node);
      return true;
    }
  }
  for (auto& child : group.children)
    if (auto* g = std::get_if<FilterGroup>(&child.node); g && insert_filter_node_after(*g, target, node)) return true;
  return false;
}

// Removing a group takes its whole subtree along. The id of the group passed in is not compared,
// so the root cannot be removed this way.
bool remove_filter_node(FilterGroup& group, std::uint64_t target) {
  for (std::size_t i = 0; i < group.children.size(); ++i) {
    if (node_id(group.children[i]) == target) {
      group.children.erase(group.children.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  for (auto& child : group.children)
    if (auto* g = std::get_if<FilterGroup>(&child.node); g && remove_filter_node(*g, target)) return true;
  return false;
}

ClipItem new_clip_item(std::string name) { return make_clip_item_from_span(std::move(name)); }
ClipItem duplicate_clip_item(const ClipItem& source, std::string name) {
  return make_clip_list_item(source, std::move(name));
}
CompositionItem new_comp_item(std::string name) { return make_comp_item_from_spans(std::move(name)); }
CompositionItem duplicate_comp_item(const CompositionItem& source, std::string name) {
  return make_comp_list_item(source, std::move(name));
}

std::optional<LibraryScanCache::Listing> LibraryScanCache::media(jobs::JobRunner& runner, const std::string& folder,
                                                                  const ReelPrefs& prefs, std::uint64_t generation) {
  // The key holds whatever shapes the list. Both counters only grow, so their sum changes whenever
  // either does.
  MediaKey key{folder,           generation,         refreshes_ + tree_reads_, prefs.show_audio, prefs.show_video,
               prefs.show_image,    prefs.show_subtitle, effective_strip_prefixes(prefs), prefs.filter_root};
  // A finished job is taken before the keys are compared, so its result can serve this same call.
  // It is filed under the key it was started for, which may no longer be the wanted one. After a
  // failure the old list stays and the cleared pending key lets the job start again.
  if (auto r = media_job_.take()) {
    if (*r) {
      media_files_ = std::move(**r);
      media_key_ = media_pending_;
    }
    media_pending_.reset();
  }
  if (media_key_ == key) return Listing{media_files_, true};
  // Repeated calls with the same key leave the running job alone.
  if (media_pending_ != key) {
    media_job_.reset();
    media_pending_ = key;
    // The job gets its own copies, since it may outlast the caller's references.
    ReelPrefs copy = prefs;
    media_job_ = runner.start("frame reel library listing",
                              [folder, copy](jobs::JobContext&) { return collect_library_media(folder, copy); });
  }
  // An older list is used only for the same folder, so files of another library do not show up.
  if (media_key_ && media_key_->folder == folder) return Listing{media_files_, false};
  return std::nullopt;
}

std::optional<std::uint64_t> LibraryScanCache::file_count(jobs::JobRunner& runner, const std::string& folder,
                                                          std::uint64_t generation) {
  const auto key = std::make_tuple(folder, generation, refreshes_ + tree_reads_);
  if (auto r = count_job_.take()) {
    if (*r) {
      count_ = **r;
      count_key_ = count_pending_;
    }
    count_pending_.reset();
  }
  if (count_key_ == key) return count_;
  if (count_pending_ != key) {
    count_job_.reset();
    count_pending_ = key;
    count_job_ = runner.start("frame reel file count", [folder](jobs::JobContext&) { return count_files_recursive(folder); });
  }
  // The older count is returned without a mark that it is out of date, unlike the media listing.
  if (count_key_ && std::get<0>(*count_key_) == folder) return count_;
  return std::nullopt;
}

std::optional<LibraryScanCache::TreeListings> LibraryScanCache::tree(jobs::JobRunner& runner,
                                                                    std::vector<std::string> folders,
                                                                    std::uint64_t generation) {
  // Sorting and removing duplicates makes the key independent of order: {b, a, a} and {a, b} give
  // the same key.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  // tree_reads_ is left out on purpose: this method raises it, so a key containing it would go
  // stale with each re-read and start another.
  auto key = std::make_tuple(folders, generation, refreshes_);
  if (auto r = tree_job_.take()) {
    if (*r) {
      tree_ = std::move(**r);
      tree_key_ = tree_pending_;
    }
    tree_pending_.reset();
  }
  if (tree_key_ == key) return tree_;
  if (tree_pending_ != key) {
    // A re-read of the tree reads the media list and the count again too.
    if (tree_key_) ++tree_reads_;
    tree_job_.reset();
    tree_pending_ = key;
    tree_job_ = runner.start("frame reel tree listing", [folders](jobs::JobContext& ctx) {
      TreeListings out;
      for (const auto& f : folders) {
        // Cancelling takes effect between folders, not within one.
        if (ctx.cancelled()) break;
        // An unreadable folder still gets an entry, with an empty list.
        out[f] = list_tree_folder(f);
      }
      return out;
    });
  }
  // Meanwhile the previous listings, so expanding a folder does not blank the tree.
  if (tree_key_) return tree_;
  return std::nullopt;
}

}  // namespace wd::frame_reel
