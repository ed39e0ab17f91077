/*
 * Carries out folder changes below a project root and turns each outcome into a short text or a
 * result value. Copies and moves share one scheme: pick a free name, claim it with a call that
 * fails if the name is taken, and pick again when another process got there first. Paths shown to
 * the user are made relative to the root and valid UTF-8. Checks come before the first change on
 * disk, and a long copy polls its watch for cancellation and adds to its running totals.
 */
#include "agent_desk/file_ops.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/no_replace.hpp"
#include "common/text.hpp"

namespace wd::agent_desk {

namespace {

std::string errno_text(int e) { return std::generic_category().message(e); }

// Valid text is returned unchanged. Otherwise it is decoded and encoded again character by
// character, so the result is for display and may no longer name the file on disk.
std::string lossy_utf8(const std::string& s) {
  if (utf8_valid(s)) return s;
  std::string out;
  for (std::size_t pos = 0; pos < s.size();) utf8_append(out, utf8_next(s, pos));
  return out;
}

// Looks at the entry itself without following links, so a dangling link still counts as taken. An
// entry whose status cannot be read counts as absent, which leaves the decision to the claiming
// call.
bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The final component as text; none for "", ".", ".." and names that are not valid UTF-8.
std::optional<std::string> final_name(const fs::path& p) {
  fs::path name = p.filename();
  if (name.empty()) name = p.parent_path().filename();  // "dir/" ends in an empty component
  const std::string s = name.string();
  if (s.empty() || s == "." || s == ".." || !utf8_valid(s)) return std::nullopt;
  return s;
}

// Relaxed order is enough because the flag carries no other data with it.
bool cancelled(const CopyWatch* w) { return w && w->cancel && w->cancel->load(std::memory_order_relaxed); }

// Claims the first free name for `name` in `folder` with `claim` (which returns 0 or an errno and
// must fail with EEXIST when the name is taken). The claimed path, or the errno with the path tried.
struct Claimed {
  // With error 0 the entry at `path` has been created by the claim; otherwise `path` is only the
  // last name tried.
  fs::path path;
  int error = 0;
};
template <class F>
Claimed claim_free_name(const fs::path& folder, std::string_view name, F&& claim) {
  for (int attempt = 0;; ++attempt) {
    const fs::path target = unique_dest_path(folder, name);
    // Every numbered name and the "_dup" one are taken: nothing is replaced.
    if (exists_any(target)) return {target, EEXIST};
    const int e = claim(target);
    // EEXIST here means the name was taken between the check and the claim, so the next round
    // looks for another: if "a.txt" appears meanwhile, "a_1.txt" is tried. The limit of 101 claims
    // ends the loop when names keep being taken.
    if (e != EEXIST || attempt >= 100) return {target, e};
  }
}

}  // namespace

// `rel` must not start with a separator: operator/ drops the left side when the right side is
// absolute.
fs::path join_rel(const fs::path& root, std::string_view rel) {
  if (rel.empty()) return root;
  return root / fs::path(std::string(rel));
}

std::string rel_path_display(const fs::path& path) { return lossy_utf8(path.string()); }

std::string parent_rel_dir(std::string_view rel) {
  const std::string parent = rel_path_display(fs::path(std::string(rel)).parent_path());
  return parent == "." ? std::string() : parent;
}

// Works on the text of the paths alone, so the entry need not exist and links are not resolved.
// For root /p, "/p/x/../a" gives "a" and "/q" gives none.
std::optional<std::string> rel_below(const fs::path& root, const fs::path& path) {
  const fs::path rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (rel.empty()) return std::nullopt;
  const std::string text = rel_path_display(rel);
  if (text == ".") return std::string();
  // Tests for "../" with the slash, so an entry named "..notes" still counts as below the root.
  if (text == ".." || text.starts_with("../")) return std::nullopt;
  return text;
}

fs::path target_folder_for(const fs::path& root, const std::optional<std::string>& selected) {
  if (!selected || selected->empty()) return root;
  const fs::path p = join_rel(root, *selected);
  std::error_code ec;
  if (fs::is_directory(p, ec)) return p;
  const fs::path parent = p.parent_path();
  if (!parent.empty() && fs::is_directory(parent, ec)) return parent;
  return root;
}

fs::path unique_dest_path(const fs::path& folder, std::string_view name) {
  const fs::path first = folder / fs::path(std::string(name));
  if (!exists_any(first)) return first;
  const fs::path n{std::string(name)};
  // Only the last extension is split off: "a.tar.gz" becomes "a.tar_1.gz". A leading dot belongs
  // to the stem, so ".env" becomes ".env_1".
  std::string stem = n.stem().string();
  std::string ext = n.extension().string();
  if (stem.empty() || !utf8_valid(stem)) stem = std::string(name);
  if (!utf8_valid(ext) || ext == ".") ext.clear();
  // When the stem is the whole name, the extension is already in it and would be added twice.
  if (stem == std::string(name)) ext.clear();
  for (int i = 1; i <= 9999; ++i) {
    const fs::path candidate = folder / (stem + "_" + std::to_string(i) + ext);
    if (!exists_any(candidate)) return candidate;
  }
  return folder / (stem + "_dup" + ext);
}

std::string format_file_size(std::uint64_t n) {
  // The largest 64-bit size prints as 17179869184.0 GB, 16 characters, so the buffer cannot
  // overflow.
  char buf[32];
  const double v = static_cast<double>(n);
  if (n < 1024) return std::to_string(n) + " B";
  if (n < 1024ull * 1024) std::snprintf(buf, sizeof buf, "%.1f KB", v / 1024);
  else if (n < 1024ull * 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f MB", v / (1024.0 * 1024));
  else std::snprintf(buf, sizeof buf, "%.1f GB", v / (1024.0 * 1024 * 1024));
  return buf;
}

// Calls itself for each subfolder and stops at the first error, which passes unchanged up through
// all levels. Cancellation is checked between entries, so a file whose copy has begun is finished
// first.
std::optional<std::string> copy_folder_tree(const fs::path& src, const fs::path& dst, int depth, CopyWatch* watch) {
  if (depth > 48) return "folder too deep to copy";
  if (cancelled(watch)) return "cancelled";
  std::error_code ec;
  // An existing folder is no error here, which copy_into_folder relies on: it has already claimed
  // the top folder with mkdir.
  fs::create_directories(dst, ec);
  if (ec) return "create folder failed: " + ec.message();
  fs::directory_iterator it(src, ec);
  if (ec) return "read folder failed: " + ec.message();
  auto report = [&](bool folder) {
    if (!watch) return;
    ++(folder ? watch->folders : watch->files);
    if (watch->copied) watch->copied(watch->files, watch->folders);
  };
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return "read folder failed: " + ec.message();
    if (cancelled(watch)) return "cancelled";
    const fs::directory_entry& entry = *it;
    std::error_code sec;
    const fs::file_status st = entry.symlink_status(sec);
    if (sec) return "read folder failed: " + sec.message();
    // Following links could lead out of the source or round in a circle.
    if (fs::is_symlink(st)) continue;
    const fs::path to = dst / entry.path().filename();
    if (fs::is_directory(st)) {
      if (auto err = copy_folder_tree(entry.path(), to, depth + 1, watch)) return err;
      // Counted only after its contents, so the totals never include a subfolder whose copy
      // failed.
      report(true);
      continue;
    }
    if (const auto f = files::copy_file_exclusive(entry.path(), to)) return "copy failed: " + errno_text(f.code);
    report(false);
  }
  return std::nullopt;
}

Result<CopyCounts> copy_into_folder(const fs::path& src, const fs::path& dest, CopyWatch* watch) {
  const auto name = final_name(src);
  if (!name) return fail("invalid name");
  std::error_code ec;
  // Follows links, so a link given as the source itself is copied as the file or folder it points
  // to, unlike links found inside a folder.
  const fs::file_status st = fs::status(src, ec);
  if (fs::is_regular_file(st)) {
    const Claimed c = claim_free_name(dest, *name, [&](const fs::path& target) {
      const files::CopyFailure f = files::copy_file_exclusive(src, target);
      // EEXIST from the source side says nothing about the target name. Passed on as it is, it
      // would make claim_free_name retry and then report that no name is free.
      return f.code == EEXIST && f.at_source ? EIO : f.code;
    });
    if (c.error == EEXIST) return fail("no free name for " + *name);
    if (c.error) return fail("copy failed: " + errno_text(c.error));
    if (watch) {
      ++watch->files;
      if (watch->copied) watch->copied(watch->files, watch->folders);
    }
    return CopyCounts{1, 0};
  }
  if (!fs::is_directory(st)) return fail("skip: " + rel_path_display(src));
  std::error_code e1, e2;
  // Resolved paths are compared so that a destination reached through a link is recognised as
  // well.
  const fs::path csrc = fs::canonical(src, e1), cdest = fs::canonical(dest, e2);
  if (!e1 && !e2) {
    auto s = csrc.begin(), d = cdest.begin();
    for (; s != csrc.end() && d != cdest.end() && *s == *d; ++s, ++d) {
    }
    // All components of the source matched, so dest is the source or lies inside it, and the copy
    // would keep reading its own output. Source /p/a is refused for /p/a/b but not for /p/ab,
    // since whole components are compared.
    if (s == csrc.end()) return fail("cannot copy a folder into itself");
  }
  const Claimed c = claim_free_name(dest, *name, [](const fs::path& target) {
    return ::mkdir(target.c_str(), 0777) == 0 ? 0 : errno;
  });
  if (c.error == EEXIST) return fail("no free name for " + *name);
  if (c.error) return fail("create folder failed: " + errno_text(c.error));
  if (auto err = copy_folder_tree(src, c.path, 0, watch)) return fail(*err);
  if (watch) {
    // The recursive copy reports only what lies inside, so the top folder is added here.
    ++watch->folders;
    if (watch->copied) watch->copied(watch->files, watch->folders);
  }
  return CopyCounts{0, 1};
}

Result<std::string> create_tree_folder(const fs::path& root, const std::optional<std::string>& selected,
                                       std::string_view typed_name) {
  // The new folder goes beside a selected file or into a selected folder. The typed name must be a
  // single component, and any ".." in it is refused, even in "a..b".
  const fs::path base = target_folder_for(root, selected);
  const std::string base_rel = rel_below(root, base).value_or(std::string());
  const std::string name(trim(typed_name));
  if (name.empty()) return fail("folder name is empty");
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos)
    return fail("invalid folder name");
  const fs::path parent = join_rel(root, base_rel);
  std::error_code ec;
  if (!fs::is_directory(parent, ec)) return fail("parent folder missing");
  const fs::path target = parent / name;
  if (exists_any(target)) return fail("already exists: " + name);
  if (::mkdir(target.c_str(), 0777) != 0) {
    const int e = errno;
    // The name can be taken after the check above, and mkdir then reports it with the same
    // message.
    if (e == EEXIST) return fail("already exists: " + name);
    return fail("create folder failed: " + errno_text(e));
  }
  return rel_below(root, target).value_or(name);
}

TreeOpOutcome delete_tree_entry(const fs::path& root, std::string_view rel) {
  // Empty text would make join_rel return the root itself, and the removal below is recursive.
  if (trim(rel).empty()) return {"cannot delete project root", false};
  const fs::path path = join_rel(root, rel);
  std::error_code ec;
  // The entry itself decides, not what a link points to: a linked folder loses only its link.
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) return {"missing: " + std::string(rel), false};
  const std::string quoted = "`" + std::string(rel) + "`";
  if (fs::is_directory(st)) {
    fs::remove_all(path, ec);
    if (ec) return {"delete folder failed: " + ec.message(), false};
    return {"deleted folder " + quoted, true};
  }
  fs::remove(path, ec);
  if (ec) return {"delete file failed: " + ec.message(), false};
  return {"deleted " + quoted, true};
}

TreeOpOutcome move_tree_entry(const fs::path& root, std::string_view src_rel, std::string_view dst_rel) {
  if (src_rel.empty()) return {"cannot move project root", false};
  // The slash test keeps siblings apart: moving "a" to "a/b" is refused, while "ab" is allowed.
  if (dst_rel == src_rel || (dst_rel.size() > src_rel.size() && dst_rel.starts_with(src_rel) &&
                             dst_rel[src_rel.size()] == '/'))
    return {"cannot move a folder into itself", false};
  const fs::path src = join_rel(root, src_rel);
  if (!exists_any(src)) return {"missing: " + std::string(src_rel), false};
  const fs::path dst = join_rel(root, dst_rel);
  std::error_code ec;
  if (!fs::is_directory(dst, ec)) return {"destination is not a folder", false};
  const auto name = final_name(src);
  if (!name) return {"invalid name", false};
  // Without this check the entry would find its own name taken and be renamed: "a/b.txt" dropped
  // on "a" would become "a/b_1.txt".
  if (parent_rel_dir(src_rel) == dst_rel) return {"already there", false};
  // Taken from the entry itself, so a link to a folder does not count as one. Folders cannot be
  // hard-linked, so for them the rename error is returned as it is.
  const bool src_is_dir = fs::is_directory(fs::symlink_status(src, ec));
  const Claimed c = claim_free_name(dst, *name, [&](const fs::path& target) {
    const int e = files::rename_no_replace(src, target);
    if ((e == EINVAL || e == ENOSYS) && !src_is_dir) {
      // No no-replace rename here: a hard link claims the name just as exclusively.
      if (::link(src.c_str(), target.c_str()) != 0) return errno;
      if (::unlink(src.c_str()) != 0) {
        // Saved first because the next unlink may change errno. That unlink takes the new name
        // away again, so a failed move leaves the entry under its old name only.
        const int u = errno;
        ::unlink(target.c_str());
        return u;
      }
      return 0;
    }
    return e;
  });
  if (c.error == EEXIST) return {"move failed: no free name for " + *name, false};
  if (c.error) return {"move failed: " + errno_text(c.error), false};
  const auto rel = rel_below(root, c.path);
  return {"moved \xE2\x86\x92 " + (rel ? *rel : rel_path_display(c.path)), true};
}

}  // namespace wd::agent_desk
