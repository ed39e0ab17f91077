/*
 * Turns a DialogRequest into a DialogChoice in two ways. For zenity it builds the arguments and
 * later reads the exit code and output. The in-app picker is a state machine: go_to drops the old
 * listing and asks for a new one, the caller runs list_folder and passes the result to
 * set_listing, and accept then decides from the name field first and the selection second. A name
 * with a folder part goes round that loop once more, through take_pending_accept.
 */
#include "platform/file_dialog.hpp"

#include <algorithm>
#include <system_error>

#include "common/text.hpp"
#include "i18n/texts.hpp"

namespace wd::platform {

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of a UTF-8 letter outside ASCII
// stay whole.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The extension after the last dot that is not the name's first character.
std::string_view extension_of(std::string_view name) {
  // "a.tar.gz" gives "gz"; ".profile" gives nothing, since its only dot comes first.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool several(const DialogRequest& r) { return r.kind == DialogKind::OpenFiles; }

}  // namespace

// A name without an extension passes only a filter with no extensions or one holding "*".
bool filter_matches(const FileFilter& filter, std::string_view file_name) {
  if (filter.extensions.empty()) return true;
  const std::string_view ext = extension_of(file_name);
  for (const auto& e : filter.extensions) {
    if (e == "*" || (!ext.empty() && ascii_iequals(ext, e))) return true;
  }
  return false;
}

// Skips "*" and empty entries: "shot" with {"*", "png"} becomes "shot.png". Whatever follows the
// last dot counts as an extension, so "v1.2" stays as it is.
std::string with_filter_extension(const std::string& name, const FileFilter* filter) {
  if (!filter || name.empty() || !extension_of(name).empty()) return name;
  for (const auto& e : filter->extensions) {
    if (!e.empty() && e != "*") return name + "." + e;
  }
  return name;
}

namespace {
// Between the paths of a many-file answer: a path from the dialog is whole and normal, so two
// slashes in a row never come from a name.
constexpr std::string_view kManySeparator = "//";
// Both the start of each refusal and the mark answer_refused looks for, so no other error of
// read_zenity_answer may begin with these words.
constexpr std::string_view kRefused = "The file dialog's answer is not a file name this program can take: ";
}  // namespace

// Each option and its value form one argument, so spaces and quotes in a title or path need no
// escaping, and a value that begins with a dash is not taken for an option.
std::vector<std::string> zenity_argv(const DialogRequest& r) {
  std::vector<std::string> argv{"zenity", "--file-selection"};
  if (!r.title.empty()) argv.push_back("--title=" + r.title);
  switch (r.kind) {
    case DialogKind::OpenFile: break;
    case DialogKind::OpenFiles:
      argv.push_back("--multiple");
      argv.push_back(std::string("--separator=") + std::string(kManySeparator));
      break;
    case DialogKind::Save:
      argv.push_back("--save");
      if (r.confirm_overwrite) argv.push_back("--confirm-overwrite");
      break;
    case DialogKind::Folder: argv.push_back("--directory"); break;
  }
  // Only a Save request proposes a name: folder "/home/u" and name "a.png" give
  // "--filename=/home/u/a.png". Without a folder the bare name is passed on.
  if (r.kind == DialogKind::Save && !r.file_name.empty()) {
    argv.push_back("--filename=" + (r.folder.empty() ? fs::path(r.file_name) : r.folder / r.file_name).string());
  } else if (!r.folder.empty()) {
    std::string f = r.folder.string();
    if (f.back() != '/') f += '/';  // a trailing slash opens the folder itself
    argv.push_back("--filename=" + f);
  }
  if (r.kind != DialogKind::Folder) {
    for (const auto& filter : r.filters) {
      std::string name = filter.name;
      std::replace(name.begin(), name.end(), '|', '/');  // the bar separates name and patterns
      std::string patterns;
      auto add = [&](const std::string& p) {
        if (!patterns.empty()) patterns += ' ';
        patterns += p;
      };
      if (filter.extensions.empty()) add("*");
      for (const auto& e : filter.extensions) {
        if (e == "*") {
          add("*");
          continue;
        }
        // GTK compares patterns with letter case; take both spellings.
        add("*." + ascii_lower(e));
        // An extension without letters has one spelling and is added once. Filter "Images" with
        // {"png", "001"} ends as "--file-filter=Images | *.png *.PNG *.001".
        if (ascii_upper(e) != ascii_lower(e)) add("*." + ascii_upper(e));
      }
      argv.push_back("--file-filter=" + name + " | " + patterns);
    }
  }
  return argv;
}

Result<DialogChoice> read_zenity_answer(const ProcessResult& result, DialogKind kind) {
  DialogChoice choice;
  // A choice without paths is what cancelled() reports, so a cancel is a successful result and not
  // an error.
  if (result.exit_code == 1) return choice;
  if (result.exit_code != 0) {
    std::string why(trim(result.err.substr(0, result.err.find('\n'))));
    if (why.empty()) why = "exit status " + std::to_string(result.exit_code);
    return fail("The file dialog could not be shown: " + why);
  }
  // The answer ends with one line feed; whatever else it holds is the name (a name may hold line
  // feeds, carriage returns and spaces of its own).
  std::string_view out = result.out;
  // One line feed only: "/a/b\n\n" stands for a file whose name itself ends with a line feed.
  if (!out.empty() && out.back() == '\n') out.remove_suffix(1);
  std::vector<std::string_view> pieces;
  if (kind == DialogKind::OpenFiles) {
    // In "/a/x.png///a/y.png" the separator is found at 8, so the first piece is "/a/x.png" and
    // the next starts at 10 with the third slash, the root of "/a/y.png". Output without a
    // separator gives one piece.
    for (std::size_t start = 0;;) {
      const auto at = out.find(kManySeparator, start);
      pieces.push_back(out.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
      if (at == std::string_view::npos) break;
      start = at + kManySeparator.size();
    }
  } else {
    pieces.push_back(out);
  }
  // One bad piece refuses the whole answer, so the caller never gets part of a selection. Empty
  // output with exit status 0 gives one empty piece and is refused too, not taken for a cancel.
  for (std::string_view piece : pieces) {
    // Nothing but a whole path from the root is taken: a cut or garbled answer is not guessed at.
    if (piece.empty() || piece.front() != '/' || piece.find('\0') != std::string_view::npos)
      return fail(std::string(kRefused) + "\"" + std::string(piece.substr(0, 200)) + "\"");
    choice.paths.emplace_back(std::string(piece));
  }
  return choice;
}

bool answer_refused(std::string_view error) { return error.starts_with(kRefused); }

Result<std::vector<FolderEntry>> list_folder(const fs::path& folder, AppLocale lang) {
  std::error_code ec;
  // With skip_permission_denied, a folder that may not be read comes back as an empty listing;
  // other failures to open it are reported.
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return fail(tr_fmt(lang, TextKey::cannot_open_the_folder, {folder.string(), ec.message()}));
  std::vector<FolderEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(tr_fmt(lang, TextKey::cannot_read_the_folder, {folder.string(), ec.message()}));
    FolderEntry e;
    e.name = it->path().filename().string();
    if (e.name.empty() || e.name[0] == '.') continue;
    // An error code for this entry alone, so that one bad entry does not end the listing. A link
    // to nothing is still listed, as a file of size 0.
    std::error_code sec;
    e.folder = it->is_directory(sec);  // follows links: a link to a folder opens like one
    if (!e.folder) {
      const auto size = it->file_size(sec);
      e.size = sec ? 0 : static_cast<std::uint64_t>(size);
    }
    entries.push_back(std::move(e));
  }
  // Names that natural_cmp holds equal are put in order by their bytes, so the result does not
  // depend on the order the disk gave.
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    if (a.folder != b.folder) return a.folder;
    const auto c = natural_cmp(a.name, b.name);
    return c != 0 ? c < 0 : a.name < b.name;
  });
  return entries;
}

// Starts in the request's folder, else the home folder, else the root. needs_listing_ is true from
// the beginning, so the caller lists this first folder as it does any later one.
FilePicker::FilePicker(DialogRequest request, fs::path home) : request_(std::move(request)), home_(std::move(home)) {
  fs::path start = request_.folder.empty() ? home_ : request_.folder;
  if (start.empty()) start = "/";
  folder_ = start.lexically_normal();
  if (request_.kind == DialogKind::Save) name_field = request_.file_name;
}

// Collects from the current folder upwards and then reverses: "/home/u" gives "/", "/home",
// "/home/u". The root has no relative part, which ends the loop.
std::vector<fs::path> FilePicker::branch() const {
  std::vector<fs::path> out;
  fs::path p = folder_;
  while (true) {
    out.push_back(p);
    if (!p.has_relative_path()) break;
    fs::path up = p.parent_path();
    if (up == p) break;
    p = up;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Clears all that belonged to the old folder, including a replace question still open. The name
// field is kept: accept sets or clears it itself after the move.
void FilePicker::go_to(const fs::path& folder) {
  fs::path next = (folder.is_absolute() ? folder : folder_ / folder).lexically_normal();
  // With the slash left on, parent_path of "/a/b/" would be "/a/b" again, and going up would seem
  // to do nothing.
  if (next.has_relative_path() && next.filename().empty()) next = next.parent_path();  // "a/b/" -> "a/b"
  folder_ = next;
  listing_.reset();
  listing_error_.clear();
  selected_.clear();
  needs_listing_ = true;
  overwrite_target_.reset();
}

// At the root nothing happens, so the listing and the selection stay.
void FilePicker::go_up() {
  if (folder_.has_relative_path()) go_to(folder_.parent_path());
}

void FilePicker::set_listing(const fs::path& folder, Result<std::vector<FolderEntry>> listing) {
  if (folder != folder_) return;  // an answer for a folder the user has already left
  if (listing) {
    listing_ = std::move(*listing);
    listing_error_.clear();
  } else {
    // An empty listing, not none: listed() turns true and accept stops answering Waiting. The
    // pending accept is dropped so that the typed name is not tried against a folder that could
    // not be read.
    listing_ = std::vector<FolderEntry>{};
    listing_error_ = listing.error();
    pending_accept_ = false;
  }
}

// Null means that every file passes. The pointer leads into request_.filters.
const FileFilter* FilePicker::current_filter() const {
  if (request_.filters.empty()) return nullptr;
  return &request_.filters[static_cast<std::size_t>(std::clamp<int>(filter_, 0, static_cast<int>(request_.filters.size()) - 1))];
}

void FilePicker::set_filter(int index) {
  if (request_.filters.empty()) return;
  filter_ = std::clamp<int>(index, 0, static_cast<int>(request_.filters.size()) - 1);
  // A selection hidden by the new filter is dropped.
  const auto shown = visible();
  std::erase_if(selected_, [&](const std::string& n) {
    return std::none_of(shown.begin(), shown.end(), [&](const FolderEntry& e) { return e.name == n; });
  });
}

// Empty until a listing has come. In folder mode files are left out whatever the filter says.
std::vector<FolderEntry> FilePicker::visible() const {
  std::vector<FolderEntry> out;
  if (!listing_) return out;
  const FileFilter* filter = current_filter();
  for (const auto& e : *listing_) {
    if (e.folder || (request_.kind != DialogKind::Folder && (!filter || filter_matches(*filter, e.name)))) {
      out.push_back(e);
    }
  }
  return out;
}

std::vector<FolderEntry> FilePicker::subfolders() const {
  std::vector<FolderEntry> out;
  if (listing_) {
    for (const auto& e : *listing_) {
      if (e.folder) out.push_back(e);
    }
  }
  return out;
}

// Searches the whole listing, not only what the filter shows, so a typed name is found even when
// its file is filtered out, and Save notices such a file before replacing it. Letter case counts.
// The pointer is good only until listing_ is replaced or reset.
const FolderEntry* FilePicker::find(std::string_view name) const {
  if (!listing_) return nullptr;
  for (const auto& e : *listing_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

void FilePicker::click(const std::string& name, bool add) {
  const FolderEntry* e = find(name);
  if (!e) return;
  // A new click makes an earlier replace question void, so confirm_overwrite cannot return a
  // target the user has moved on from.
  overwrite_target_.reset();
  if (add && several(request_) && !e->folder) {
    // Folders never join a selection of several files.
    std::erase_if(selected_, [&](const std::string& n) {
      const FolderEntry* s = find(n);
      return !s || s->folder;
    });
    // A second click with `add` takes the file out again.
    if (auto it = std::find(selected_.begin(), selected_.end(), name); it != selected_.end()) {
      selected_.erase(it);
    } else {
      selected_.push_back(name);
    }
  } else {
    selected_ = {name};
  }
  // The field is emptied when several files are selected, because accept prefers a typed name and
  // would return that one file alone. A click on a folder leaves the field as it is, so a proposed
  // Save name survives it.
  if (!e->folder && request_.kind != DialogKind::Folder) name_field = selected_.size() == 1 ? selected_[0] : std::string();
}

// Stays false while the listing is awaited, then gives true once; the caller answers by calling
// accept again.
bool FilePicker::take_pending_accept() {
  if (!pending_accept_ || !listing_) return false;
  pending_accept_ = false;
  return true;
}

// The outcome starts as Invalid, so the branches that only set a message and return report a
// refusal.
FilePicker::Outcome FilePicker::accept() {
  Outcome out;
  if (!listing_) {
    out.step = Step::Waiting;
    return out;
  }
  std::string typed(trim(name_field));
  // A name with a folder part: go there, keep the last part, and try again once it is listed.
  if (typed.find('/') != std::string::npos) {
    fs::path p = fs::path(typed);
    // With home "/home/u", "~/pics/a.png" becomes "/home/u/pics/a.png". Without a known home the
    // "~" is an ordinary name.
    if (typed.rfind("~/", 0) == 0 && !home_.empty()) p = home_ / typed.substr(2);
    const fs::path target = (p.is_absolute() ? p : folder_ / p).lexically_normal();
    std::string leaf = target.filename().string();
    // From "/home/u", "../x/a.png" moves to "/home/x" and leaves "a.png" to try. "pics/" has no
    // last part, so it moves to "/home/u/pics" and leaves the field empty.
    go_to(leaf.empty() ? target : target.parent_path());
    // The last part holds no slash, so the next accept does not come through this branch again.
    name_field = leaf;
    pending_accept_ = true;
    out.step = Step::Waiting;
    return out;
  }
  const FileFilter* filter = current_filter();
  switch (request_.kind) {
    case DialogKind::OpenFile:
    case DialogKind::OpenFiles: {
      if (!typed.empty()) {
        const FolderEntry* e = find(typed);
        if (!e) {
          out.message = tr_fmt(lang, TextKey::no_file_named_here, {typed});
          return out;
        }
        if (e->folder) {
          // go_to resets listing_, and `e` points into it: the new path is built before the call,
          // and `e` must not be used after it.
          go_to(folder_ / e->name);
          name_field.clear();
          out.step = Step::EnteredFolder;
          return out;
        }
        out.step = Step::Done;
        out.choice.paths = {folder_ / e->name};
        return out;
      }
      // A single selected folder is entered, not returned: these two kinds give back files only.
      if (selected_.size() == 1) {
        const FolderEntry* e = find(selected_[0]);
        if (e && e->folder) {
          go_to(folder_ / e->name);
          out.step = Step::EnteredFolder;
          return out;
        }
      }
      for (const auto& n : selected_) {
        const FolderEntry* e = find(n);
        if (e && !e->folder) out.choice.paths.push_back(folder_ / n);
      }
      if (out.choice.paths.empty()) {
        out.message = std::string(lookup_text(lang, TextKey::choose_a_file));
        return out;
      }
      out.step = Step::Done;
      return out;
    }
    case DialogKind::Save: {
      if (typed.empty()) {
        if (selected_.size() == 1) {
          if (const FolderEntry* e = find(selected_[0]); e && e->folder) {
            go_to(folder_ / e->name);
            out.step = Step::EnteredFolder;
            return out;
          }
        }
        out.message = std::string(lookup_text(lang, TextKey::type_a_file_name));
        return out;
      }
      // Looked up as typed, before an extension is added, so typing "pics" enters the folder
      // "pics" rather than proposing "pics.png".
      if (const FolderEntry* e = find(typed); e && e->folder) {
        go_to(folder_ / e->name);
        name_field.clear();
        out.step = Step::EnteredFolder;
        return out;
      }
      const std::string name = with_filter_extension(typed, filter);
      // The name with its extension may be a folder too. The user did not type that name, so it is
      // refused in words and not entered.
      if (const FolderEntry* e = find(name); e && e->folder) {
        out.message = tr_fmt(lang, TextKey::is_a_folder, {name});
        return out;
      }
      const fs::path target = folder_ / name;
      // Asks about the final name: "shot" under a png filter is checked as "shot.png", the file
      // that would be replaced. The message then carries that name and not a reason.
      if (request_.confirm_overwrite && find(name)) {
        overwrite_target_ = target;
        out.step = Step::ConfirmOverwrite;
        out.message = name;
        return out;
      }
      out.step = Step::Done;
      out.choice.paths = {target};
      return out;
    }
    case DialogKind::Folder: {
      if (!typed.empty()) {
        const FolderEntry* e = find(typed);
        if (!e || !e->folder) {
          out.message = tr_fmt(lang, TextKey::no_folder_named_here, {typed});
          return out;
        }
        // In folder mode a typed or selected folder is the answer itself and is not entered first.
        out.step = Step::Done;
        out.choice.paths = {folder_ / e->name};
        return out;
      }
      if (selected_.size() == 1) {
        if (const FolderEntry* e = find(selected_[0]); e && e->folder) {
          out.step = Step::Done;
          out.choice.paths = {folder_ / e->name};
          return out;
        }
      }
      // With nothing typed and no folder selected, the folder being shown is the choice.
      out.step = Step::Done;
      out.choice.paths = {folder_};
      return out;
    }
  }
  return out;
}

FilePicker::Outcome FilePicker::confirm_overwrite() {
  Outcome out;
  // Empty unless accept has just asked: a click, a move to another folder or an earlier
  // confirmation clears it, so each question can be agreed to once.
  if (!overwrite_target_) {
    out.message = std::string(lookup_text(lang, TextKey::nothing_to_replace));
    return out;
  }
  out.step = Step::Done;
  out.choice.paths = {*overwrite_target_};
  overwrite_target_.reset();
  return out;
}

}  // namespace wd::platform
