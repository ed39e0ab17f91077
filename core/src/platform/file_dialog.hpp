#pragma once
// File dialogs without the drawing: what a dialog is asked for, the argument array of the
// zenity dialog program and the reading of its answer, and the state of the in-app picker that
// stands in when zenity is missing (folder listing, filters, selection, the name field, and what
// "Open"/"Save" does with them).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "i18n/texts.hpp"
#include "platform/platform.hpp"

namespace wd::platform {

enum class DialogKind { OpenFile, OpenFiles, Save, Folder };

// A named filter; extensions without the dot, compared without letter case. No extensions: all files.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  DialogKind kind = DialogKind::OpenFile;
  std::string title;                // empty: the dialog's own title
  std::vector<FileFilter> filters;  // empty: every file
  fs::path folder;                  // where it starts; empty: the home folder
  std::string file_name;            // Save: the proposed name
  bool confirm_overwrite = true;    // Save: ask before choosing an existing file
};

// What a dialog ended with: the chosen paths, none when it was cancelled.
struct DialogChoice {
  std::vector<fs::path> paths;
  bool cancelled() const { return paths.empty(); }
};

// Whether a file name passes a filter.
bool filter_matches(const FileFilter& filter, std::string_view file_name);
// A Save name with the filter's first extension appended when it has no extension of its own.
std::string with_filter_extension(const std::string& name, const FileFilter* filter);

// zenity --file-selection's arguments for a request (argv[0] is "zenity").
std::vector<std::string> zenity_argv(const DialogRequest& request);
// Reads its answer to a request of `kind`: exit 0 gives the path, taken whole but for the final
// line feed (a name may hold line feeds of its own), or for OpenFiles the paths between the
// separators zenity_argv asked for; exit 1 a cancel. An answer that is no whole path is refused
// in words (answer_refused tells it from an error of zenity that could not show itself).
Result<DialogChoice> read_zenity_answer(const ProcessResult& result, DialogKind kind);
bool answer_refused(std::string_view error);

// One entry of a listed folder.
struct FolderEntry {
  std::string name;
  bool folder = false;
  std::uint64_t size = 0;
};

// Lists a folder: sub-folders first, then files, each in natural order; hidden (dot) entries
// left out. Blocks on the disk: run it in a job.
Result<std::vector<FolderEntry>> list_folder(const fs::path& folder, AppLocale lang);

// The in-app picker's state. It never touches the disk: the caller lists `folder()` whenever
// `needs_listing()` says so and hands the result in.
class FilePicker {
 public:
  explicit FilePicker(DialogRequest request, fs::path home = {});

  const DialogRequest& request() const { return request_; }
  const fs::path& folder() const { return folder_; }
  // The folders from the root down to the current one (the tree's open branch).
  std::vector<fs::path> branch() const;

  void go_to(const fs::path& folder);
  void go_up();
  bool needs_listing() const { return needs_listing_; }
  // The caller started listing folder(); a later set_listing for it is awaited.
  void listing_started() { needs_listing_ = false; }
  void set_listing(const fs::path& folder, Result<std::vector<FolderEntry>> listing);
  bool listed() const { return listing_.has_value(); }
  const std::string& listing_error() const { return listing_error_; }

  // The entries shown: folders, and files that pass the current filter (none in folder mode).
  std::vector<FolderEntry> visible() const;
  std::vector<FolderEntry> subfolders() const;

  int filter_index() const { return filter_; }
  void set_filter(int index);

  // A click on an entry; `add` (Ctrl) adds to or removes from the selection where several files
  // may be chosen. A click on a file puts its name into the name field.
  void click(const std::string& name, bool add = false);
  const std::vector<std::string>& selected() const { return selected_; }
  std::string name_field;
  // The language of the messages `accept` and `confirm_overwrite` give; the window showing the
  // picker sets it.
  AppLocale lang = AppLocale::En;

  enum class Step { Done, EnteredFolder, ConfirmOverwrite, Waiting, Invalid };
  struct Outcome {
    Step step = Step::Invalid;
    DialogChoice choice;  // Done
    std::string message;  // Invalid: why
  };
  // What the accepting button (or Enter, or a double-click) does. A name holding a folder part
  // moves there first and finishes once that folder is listed (Waiting).
  Outcome accept();
  // The Save target after the user agreed to replace it.
  Outcome confirm_overwrite();
  // Accept after navigation: true once, when a name typed with a folder part can be tried.
  bool take_pending_accept();

 private:
  const FolderEntry* find(std::string_view name) const;
  const FileFilter* current_filter() const;

  DialogRequest request_;
  fs::path home_;
  fs::path folder_;
  bool needs_listing_ = true;
  std::optional<std::vector<FolderEntry>> listing_;
  std::string listing_error_;
  int filter_ = 0;
  std::vector<std::string> selected_;
  bool pending_accept_ = false;
  std::optional<fs::path> overwrite_target_;
};

}  // namespace wd::platform
