#pragma once
// What PaperTurn's panel keeps and does without drawing: the stored state ("paper_turn_ui.json"),
// the folder ids, the texts of elapsed times and sizes, the source-file list of a folder, the
// conversion targets, and the bodies of the background jobs (conversion, extraction, the copy of
// dropped files and the preview load). Files are never overwritten by accident: every new name is
// claimed with a no-replace link, and every written file is complete before it gets its name.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/jobs.hpp"
#include "common/store.hpp"
#include "paper_turn/archive.hpp"
#include "paper_turn/formats.hpp"
#include "paper_turn/list_items.hpp"
#include "paper_turn/pages.hpp"
#include "paper_turn/pdf_pages.hpp"
#include "paper_turn/pptx_view.hpp"

namespace wd::paper_turn {

inline constexpr std::string_view kPaperStoreName = "paper_turn_ui.json";

// A page field's (or a slide text box's) text as the user edited it, by the place the layout gives
// the field, with the field's text in the source before the edit so that the edit finds its own
// field again when the source changed meanwhile (none in files written before it was kept).
struct PageFieldEdit {
  std::size_t page = 0, element = 0;
  std::string text;
  std::optional<std::string> before;
  // Which of the source's fields holding `before` it was, in reading order, of how many (none
  // known: 0 of 0), so that an edit of the second of two equal paragraphs finds the second again.
  std::size_t occurrence = 0, occurrences = 0;
  bool operator==(const PageFieldEdit&) const = default;
};

// Where kept edits went in a freshly read source: those put back (with the place they found) and
// those that found no field of theirs.
struct FieldPlacement {
  std::vector<PageFieldEdit> placed;
  std::vector<PageFieldEdit> left;
};
// `fields[page][element]` is a field's text in the source as read now, none where the element is
// no text field. An edit goes to the field holding its before text that is its occurrence of it,
// when the source holds as many such fields as it did; else to the field at its place when it
// still holds the text it had before the edit (or holds the edited text already), else to the
// field nearest its place that
// holds that before text; an edit without a before text (an older file) goes to its place when that
// is a text field. Every other edit is left, and no field takes two edits.
FieldPlacement place_field_edits(const std::vector<std::vector<std::optional<std::string>>>& fields,
                                 const std::vector<PageFieldEdit>& edits);

// An edit that could not be put back into its changed (or removed) source: kept in the store, apart
// from whatever document is open, until the user saves it as a file of its own or lets it go.
struct KeptApart {
  std::string source;     // the path of the document it was made in
  std::string markdown;   // the whole edited text as it was kept
  std::size_t fields = 0; // how many edited fields found no place
  bool operator==(const KeptApart&) const = default;
};

struct PaperPersist {
  std::vector<FolderItem> folders;
  std::optional<std::string> selected_folder;
  std::string folder;  // the single folder of older files; moved into `folders` on load
  std::string selected;
  std::string target;
  std::string hub_md;
  // The page fields behind `hub_md`, so that the editor shows the kept edit after a restart.
  std::vector<PageFieldEdit> hub_edits;
  std::vector<KeptApart> kept_apart;
  bool operator==(const PaperPersist&) const = default;
};

// How a load went: the records read, how many folder records were damaged and left out, whether
// the file was copied aside because of them, and the store's own report.
struct PersistLoad {
  PaperPersist value;
  std::size_t dropped_folders = 0;
  std::optional<fs::path> kept_as;
  store::LoadReport report;
};

// Reads the store at `path`. A damaged folder record loses only itself: the others load and the
// file is copied aside ("<name>.unreadable-<seconds>") before anything can overwrite it. A file
// that is not a record at all gives the default state (the store layer sets it aside). Equal
// folder ids are repaired.
PersistLoad load_paper_persist(const fs::path& path);
// The store's JSON text (keys in field order).
std::string paper_persist_json(const PaperPersist& value);
store::SaveResult save_paper_persist(const fs::path& path, const PaperPersist& value);

// The fields of `doc` the user edited, and the same edits put back into a freshly read `doc` as
// place_field_edits finds their fields (the source may have changed meanwhile).
std::vector<PageFieldEdit> page_field_edits(const PagedDoc& doc);
FieldPlacement apply_page_field_edits(PagedDoc& doc, const std::vector<PageFieldEdit>& edits);

// "folder_<seconds>", or "folder_<seconds>_<n>" with the smallest n free among `taken`.
std::string unique_folder_id(std::uint64_t seconds, const std::vector<std::string>& taken);
// Gives every folder after the first of an id a fresh id; true when one changed.
bool repair_folder_ids(std::vector<FolderItem>& folders, std::uint64_t seconds);
// A folder record for an existing directory, with an id free among `folders`. It looks at the
// disk: a job's work (folder_item_for makes the record of a path found to be a directory).
std::optional<FolderItem> folder_item_from_path(const fs::path& path, const std::vector<FolderItem>& folders);
FolderItem folder_item_for(const fs::path& path, const std::vector<FolderItem>& folders);
// The paths that are directories, in their order (a job's work).
std::vector<std::string> directories_among(const std::vector<std::string>& paths);
// The last component of the path when it has a non-empty one, else the name.
std::string folder_label(const FolderItem& folder);
// Sorts folders by label in natural order (stable).
void sort_folders(std::vector<FolderItem>& folders);
// Paths compared component by component (separators, "." components and a trailing separator
// do not matter; case does).
bool same_path(const fs::path& a, const fs::path& b);

// 3.4s below ten seconds, 42s below a minute, 2:05 from there.
std::string format_elapsed(std::chrono::nanoseconds elapsed);
// 512 B, 1.5 KB, 1.0 MB, 2.0 GB.
std::string format_file_size(std::uint64_t bytes);
// Every character other than ASCII letters, digits, "_", "-" and "." becomes "_"; "converted"
// when empty.
std::string safe_file_stem(std::string_view text);

// The conversion target by index (the DocFormat order): extension and label.
std::string_view target_extension(std::size_t index);
std::string_view target_label(std::size_t index);
inline constexpr std::size_t kTargetCount = 5;
// The stored target text as an index: "docx" or its label gives 1 and so on; anything else 0.
std::size_t target_index(std::string_view target);

// The supported sources of a folder (not recursive), in natural order of their names; the
// reason when the folder cannot be read (whole: never a part of it). It waits on the disk: a job's work.
Result<std::vector<fs::path>> list_source_files(const fs::path& folder);
// The name shown for a path: its last component, else the whole path.
std::string display_name(const fs::path& path);

// Links the finished file `temp` to the first free name of `candidates` without replacing
// anything (each try is atomic), removes `temp` and returns the name taken.
Result<fs::path> claim_free_name(const fs::path& temp, const std::function<fs::path(std::uint64_t)>& candidate,
                                 std::uint64_t tries);

// The anchor a "#" link names: trimmed, ASCII punctuation dropped, runs of white space, "-" and "_"
// one "-" (none leading or trailing), letters in lower case.
std::string anchor_slug(std::string_view text);
// "%" and two hexadecimal digits become that byte; anything else stays.
std::string percent_decode(std::string_view text);
// What a clicked link asks for.
struct LinkAction {
  enum class Kind : std::uint8_t { None, Fold, Anchor, Open };
  Kind kind = Kind::None;
  std::string value;  // the section, the anchor slug, or the address to open
};
// "fold:<name>" folds a section, "#<anchor>" scrolls, and only http, https and mailto targets
// are handed to the system; everything else does nothing.
LinkAction link_action(std::string_view target);

// ---- the jobs' bodies ----

// The end of a conversion or extraction: the written path, or an error text, or a password need.
struct ExportOutcome {
  enum class Kind : std::uint8_t { Saved, Failed, NeedPassword, WrongPassword };
  Kind kind = Kind::Failed;
  std::string text;  // the path for Saved, the message for Failed
  // Saved from an archive: the entries unpacked, and those that were not (devices, pipes,
  // sockets): the first 20 of them by name and how many there were in all.
  std::uint64_t unpacked = 0;
  std::vector<std::string> skipped{};
  std::uint64_t skipped_count = 0;
};

// Writes the Markdown as `format` to a temporary file in the target's folder and renames it over
// `target` once complete (the user confirmed replacing). `markdown` none: read from `source`.
ExportOutcome convert_to(const fs::path& source, std::optional<std::string> markdown, DocFormat format,
                         const fs::path& target, jobs::JobContext* ctx);
// Writes beside the source as "<stem>.<ext>", else "<stem>_1.<ext>", … never replacing a file.
ExportOutcome convert_beside(const fs::path& source, std::optional<std::string> markdown, DocFormat format,
                             jobs::JobContext* ctx);
// Extracts into a new folder named after the archive's stem in `out_dir` (made unique).
ExportOutcome extract_into(const fs::path& archive, const fs::path& out_dir, const Password& password,
                           const ExtractLimits& limits, jobs::JobContext* ctx);

// Copies dropped files into a folder. Unsupported entries are skipped, files already in the
// folder are left alone; a taken name gets "_1", "_2" … before its extension ("_copy" after
// 9999). Every copy goes to a temporary file first and takes its name with a no-replace link.
struct ImportOutcome {
  std::size_t copied = 0;
  std::size_t skipped = 0;
  std::optional<std::string> error;  // the last copy error
  std::vector<fs::path> written;
  // Every file not copied, by name: those PaperTurn does not read (no reason) and those whose copy
  // failed (with the reason).
  struct NotCopied {
    std::string name;
    std::optional<std::string> reason;
  };
  std::vector<NotCopied> not_copied;
};
ImportOutcome import_files(const std::vector<std::string>& paths, const fs::path& folder, jobs::JobContext* ctx);

// The preview of a source.
struct PreviewFailure {
  enum class Kind : std::uint8_t { NeedPassword, WrongPassword, Message };
  Kind kind = Kind::Message;
  std::string text;
};
struct PreviewArchive {
  ArchiveListing listing;
};
struct PreviewDocPages {
  std::shared_ptr<const PagedDoc> doc;
  // The text of the source's pages beyond those laid out (a PDF longer than the view), as an
  // export without edits reads them; an edit of the view adds it so that no page is lost.
  std::string rest_markdown;
};
struct PreviewDeck {
  std::shared_ptr<const PptxView> deck;
};
struct PreviewMarkdownDoc {
  std::string text;
  std::shared_ptr<const PagedDoc> doc;
};
struct PreviewText {
  std::string text;
};
using PreviewOutcome = std::variant<PreviewArchive, PreviewDocPages, PreviewDeck, PreviewMarkdownDoc, PreviewText,
                                    PreviewFailure>;
// Loads what the preview of a source shows; every failure (and every exception of a reader)
// becomes a PreviewFailure with its text.
// `on_page` receives the pages of a PDF one by one as they are rendered.
PreviewOutcome load_preview(const fs::path& source, const Password& password, const PageSink& on_page = {});

}  // namespace wd::paper_turn
