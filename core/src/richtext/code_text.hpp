#pragma once
// The code editor's text without a window: the text with its line index (kept up to date edit by
// edit), the selection, editing commands with undo and redo, a size cap, and the soft-wrap index
// that maps rows to lines at a width. The editor widget draws and feeds input into this.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "richtext/text_layout.hpp"

namespace wd::richtext {

struct Selection {
  std::size_t anchor = 0, caret = 0;
  std::size_t begin() const { return anchor < caret ? anchor : caret; }
  std::size_t end() const { return anchor < caret ? caret : anchor; }
  bool empty() const { return anchor == caret; }
  bool operator==(const Selection&) const = default;
};

enum class EditResult : std::uint8_t {
  Done,
  Unchanged,  // nothing to do (an empty selection cut, backspace at the start)
  ReadOnly,   // the document is read-only, or over the cap
  OverCap,    // the edit would take the text past the cap; nothing changed
};

class CodeDocument {
 public:
  static constexpr std::size_t kDefaultMaxBytes = 16u * 1024u * 1024u;

  CodeDocument() : CodeDocument(std::string{}) {}
  explicit CodeDocument(std::string text, std::size_t max_bytes = kDefaultMaxBytes);

  // Replaces the whole text; clears undo and puts the caret at the start.
  void set_text(std::string text);
  const std::string& text() const { return text_; }
  std::size_t size() const { return text_.size(); }
  // Counts every change of the text.
  std::uint64_t version() const { return version_; }

  std::size_t max_bytes() const { return max_bytes_; }
  void set_max_bytes(std::size_t max_bytes) { max_bytes_ = max_bytes; }
  // A text over the cap is shown read-only.
  bool over_cap() const { return text_.size() > max_bytes_; }
  bool read_only = false;
  bool editable() const { return !read_only && !over_cap(); }

  // Lines end before "\n"; a text with n line feeds has n + 1 lines.
  std::size_t line_count() const { return starts_.size(); }
  std::size_t line_begin(std::size_t line) const { return starts_[line]; }
  std::size_t line_end(std::size_t line) const;
  std::string_view line_text(std::size_t line) const;
  std::size_t line_of(std::size_t byte) const;

  // Lines [first, first + removed) were replaced by lines [first, first + added).
  struct LineChange {
    std::uint64_t version = 0;
    std::size_t first = 0, removed = 0, added = 0;
  };
  // The changes made after `since`, oldest first; none when they are no longer all known.
  std::optional<std::vector<LineChange>> changes_since(std::uint64_t since) const;

  Selection selection;

  // Every edit goes through here: it keeps the line index, records undo and honours the cap.
  // `typing` lets consecutive typed characters undo as one step.
  EditResult replace(std::size_t begin, std::size_t end, std::string_view with, bool typing = false);
  // Replaces the selection (pasted or typed text).
  EditResult insert_text(std::string_view text, bool typing = false);
  // Makes the text `text` as one edit that undo takes back, touching only the part between the
  // two texts' common start and end (whole characters); the caret ends after the new part.
  EditResult replace_all(std::string_view text);
  EditResult type_char(char32_t c);
  // A line feed followed by the blanks that indent the caret's line.
  EditResult newline();
  EditResult backspace(bool word = false);
  EditResult delete_forward(bool word = false);
  std::string selected_text() const;
  // The selection's text into `out`, then removes it.
  EditResult cut(std::string& out);

  bool can_undo() const { return !undo_.empty(); }
  bool can_redo() const { return !redo_.empty(); }
  bool undo();
  bool redo();

  std::size_t prev_char(std::size_t pos) const;
  std::size_t next_char(std::size_t pos) const;
  std::size_t word_left(std::size_t pos) const;
  std::size_t word_right(std::size_t pos) const;
  void move_caret(std::size_t to, bool extend);
  void select_all();

 private:
  struct Edit {
    std::size_t pos = 0;
    std::string removed, inserted;
    Selection before, after;
    bool typing = false;
  };
  void apply(std::size_t begin, std::size_t end, std::string_view with);
  void rebuild_lines();
  void drop_old_undo();

  std::string text_;
  std::vector<std::size_t> starts_{0};
  std::uint64_t version_ = 0;
  std::size_t max_bytes_;
  std::deque<Edit> undo_;
  std::vector<Edit> redo_;
  std::size_t undo_bytes_ = 0;
  std::deque<LineChange> changes_;
  std::uint64_t changes_floor_ = 0;  // changes after this version are all in `changes_`
};

// Advances of one font at one size, with the ASCII ones in a table.
class AdvanceTable {
 public:
  AdvanceTable(const FontMetrics& metrics, FontStyle font, float size);
  float of(char32_t c) const {
    return c < 128 ? ascii_[c] : other(c);
  }
  float line_height() const { return line_height_; }
  float size() const { return size_; }

 private:
  float other(char32_t c) const;
  const FontMetrics* metrics_;
  FontStyle font_;
  float size_;
  float line_height_;
  float ascii_[128];
  mutable std::unordered_map<char32_t, float> cache_;
};

// Where the rows of one line start at a wrap width: byte offsets into the line, the first being
// 0. Lines break after blanks (a word longer than the row breaks where it must) and before
// ideographs; a blank never starts a row of its own.
std::vector<std::uint32_t> wrap_row_starts(std::string_view line, float width, const AdvanceTable& advances);
std::size_t wrap_row_count(std::string_view line, float width, const AdvanceTable& advances);
float line_width(std::string_view line, const AdvanceTable& advances);

// Rows of every line of a document at a width (kNoWrap: one row per line), followed edit by edit.
class WrapIndex {
 public:
  // Brings the index up to date: only changed lines are measured again, unless the width or
  // the font changed.
  void sync(const CodeDocument& doc, float width, const AdvanceTable& advances);
  std::size_t row_count() const { return total_rows_; }
  std::size_t first_row(std::size_t line) const;
  // The line holding a row (rows past the end give the last line).
  std::size_t line_at_row(std::size_t row) const;
  // The widest line; only measured without wrapping (0 otherwise).
  float widest() const { return widest_; }
  // Lines measured in the last sync (for checks of the incremental path).
  std::size_t measured_last_sync() const { return measured_; }

 private:
  void rebuild_prefix();
  std::vector<std::uint32_t> rows_;   // per line (wrapping only)
  std::vector<float> widths_;         // per line (no wrapping only)
  std::vector<std::size_t> prefix_;   // first row of each line (wrapping only)
  std::size_t total_rows_ = 0;
  std::size_t lines_ = 0;
  float widest_ = 0;
  float width_ = -1;
  float size_ = -1;
  std::uint64_t version_ = 0;
  bool valid_ = false;
  std::size_t measured_ = 0;
};

}  // namespace wd::richtext
