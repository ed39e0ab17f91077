/*
 * Holds an editable UTF-8 text with its line starts, selection, undo steps and a short log of line
 * changes, and measures its lines for wrapping or width. User edits go through replace, which
 * checks the limits and records undo, and then apply, which undo and redo call directly; set_text
 * starts afresh instead. apply raises version_ and logs the lines it replaced. WrapIndex::sync
 * asks for the changes since the version it last saw and measures just those lines again, or all
 * of them when the log does not reach back that far.
 */
#include "richtext/code_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/text.hpp"

namespace wd::richtext {

namespace {

constexpr std::size_t kUndoBytes = 64u * 1024u * 1024u;  // kept undo text, oldest dropped first
// Line changes kept for changes_since; a reader further behind than this has to start over.
constexpr std::size_t kChangeLog = 256;

// Bytes of the form 10xxxxxx come after the first byte of a UTF-8 character: "é" is C3 A9, and A9
// & C0 is 80, so an offset at A9 lies inside it.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Bytes from 0x80 up count as word bytes, so accented letters stay in their word and a word step
// cannot stop inside a character.
bool is_word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
}

bool is_tab_or_space(char32_t c) { return c == ' ' || c == '\t'; }

}  // namespace

CodeDocument::CodeDocument(std::string text, std::size_t max_bytes) : max_bytes_(max_bytes) {
  set_text(std::move(text));
}

void CodeDocument::set_text(std::string text) {
  text_ = std::move(text);
  rebuild_lines();
  undo_.clear();
  redo_.clear();
  undo_bytes_ = 0;
  selection = {};
  // The version goes on rising rather than restarting, so an index synced with the old text cannot
  // mistake the new one for it.
  ++version_;
  changes_.clear();
  // No logged change leads from the old text to this one, so readers at earlier versions get
  // nullopt.
  changes_floor_ = version_;
}

// starts_ has a first entry of 0 even for empty text, so there is at least one line. "a\nb" gives
// {0, 2}, and a final newline opens an empty last line.
void CodeDocument::rebuild_lines() {
  starts_.assign(1, 0);
  const char* data = text_.data();
  const std::size_t n = text_.size();
  for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(data + n - p)))) != nullptr; ++p) {
    starts_.push_back(static_cast<std::size_t>(p - data) + 1);
  }
}

std::size_t CodeDocument::line_end(std::size_t line) const {
  return line + 1 < starts_.size() ? starts_[line + 1] - 1 : text_.size();
}

std::string_view CodeDocument::line_text(std::size_t line) const {
  return std::string_view(text_).substr(starts_[line], line_end(line) - starts_[line]);
}

std::size_t CodeDocument::line_of(std::size_t byte) const {
  auto it = std::upper_bound(starts_.begin(), starts_.end(), byte);
  return static_cast<std::size_t>(it - starts_.begin()) - 1;
}

std::optional<std::vector<CodeDocument::LineChange>> CodeDocument::changes_since(std::uint64_t since) const {
  if (since < changes_floor_) return std::nullopt;
  std::vector<LineChange> out;
  for (const LineChange& c : changes_) {
    if (c.version > since) out.push_back(c);
  }
  return out;
}

// Replaces the bytes and repairs starts_ without a full rescan. In "ab\ncd\nef", starts {0, 3, 6},
// putting "X" over bytes 1 to 4 gives "aXd\nef": start 3 is erased, 6 moves by -2 to 4, and the
// log says two lines became one. Expects begin <= end <= text_.size().
void CodeDocument::apply(std::size_t begin, std::size_t end, std::string_view with) {
  // Both lines are looked up before the text changes, while starts_ still describes it.
  const std::size_t first = line_of(begin);
  const std::size_t last = line_of(end);
  std::vector<std::size_t> added;
  for (std::size_t i = 0; i < with.size(); ++i) {
    if (with[i] == '\n') added.push_back(begin + i + 1);
  }
  text_.replace(begin, end - begin, with);
  const auto delta = static_cast<std::ptrdiff_t>(with.size()) - static_cast<std::ptrdiff_t>(end - begin);
  starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(first + 1),
                starts_.begin() + static_cast<std::ptrdiff_t>(last + 1));
  starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(first + 1), added.begin(), added.end());
  for (std::size_t i = first + 1 + added.size(); i < starts_.size(); ++i) {
    starts_[i] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(starts_[i]) + delta);
  }
  ++version_;
  changes_.push_back(LineChange{version_, first, last - first + 1, added.size() + 1});
  if (changes_.size() > kChangeLog) {
    // A reader already at the dropped change's version needs only later ones, which are still
    // logged; a reader before it has lost a step.
    changes_floor_ = changes_.front().version;
    changes_.pop_front();
  }
}

// Goes by bytes, not steps, so a single step larger than the limit is dropped as well and leaves
// nothing to undo.
void CodeDocument::drop_old_undo() {
  while (undo_bytes_ > kUndoBytes && !undo_.empty()) {
    undo_bytes_ -= undo_.front().removed.size() + undo_.front().inserted.size();
    undo_.pop_front();
  }
}

EditResult CodeDocument::replace(std::size_t begin, std::size_t end, std::string_view with, bool typing) {
  if (!editable()) return EditResult::ReadOnly;
  begin = std::min(begin, text_.size());
  end = std::clamp(end, begin, text_.size());
  if (begin == end && with.empty()) return EditResult::Unchanged;
  // Taking the removed bytes off first keeps the unsigned sum from wrapping and lets a full
  // document swap text for text of equal length.
  if (text_.size() - (end - begin) + with.size() > max_bytes_) return EditResult::OverCap;
  const Selection before = selection;
  std::string removed = text_.substr(begin, end - begin);
  apply(begin, end, with);
  selection.anchor = selection.caret = begin + with.size();
  // Redo steps hold offsets into the text as it was before this edit, so they cannot be applied
  // any more.
  redo_.clear();
  // Typed characters of one kind (a word, a run of blanks) undo together.
  const bool merge = typing && !undo_.empty() && undo_.back().typing && removed.empty() &&
                     undo_.back().pos + undo_.back().inserted.size() == begin && !with.empty() &&
                     !undo_.back().inserted.empty() &&
                     (is_tab_or_space(static_cast<unsigned char>(with[0])) ==
                      is_tab_or_space(static_cast<unsigned char>(undo_.back().inserted.back()))) &&
                     with[0] != '\n';
  // Typing "ab cd" makes three steps: "ab", the blank and "cd". A merged step keeps its first
  // before, so undoing it restores the selection from where the run began.
  if (merge) {
    undo_.back().inserted.append(with);
    undo_.back().after = selection;
  } else {
    undo_.push_back(Edit{begin, std::move(removed), std::string(with), before, selection, typing});
  }
  // undo_bytes_ must equal the sizes of all steps in undo_, since whole steps are subtracted
  // later. removed was moved into the step, so its size is read there.
  undo_bytes_ += with.size() + (merge ? 0 : undo_.back().removed.size());
  drop_old_undo();
  return EditResult::Done;
}

// Replaces just the middle that differs, as one undo step: "abcXdef" to "abcYdef" becomes
// replace(3, 4, "Y"). Equal texts come out as Unchanged on an editable document.
EditResult CodeDocument::replace_all(std::string_view text) {
  const std::string_view old = text_;
  const std::size_t most = std::min(old.size(), text.size());
  std::size_t head = 0;
  while (head < most && old[head] == text[head]) ++head;
  // "é" (C3 A9) and "è" (C3 A8) share their first byte; stepping back makes the edit cover the
  // whole character.
  while (head > 0 && ((head < old.size() && is_continuation(old[head])) || (head < text.size() && is_continuation(text[head]))))
    --head;
  // The tail may not overlap the head: for "aa" to "aaa" head is 2 and tail 0, so one "a" is
  // inserted at 2. Tail bytes are the same in both texts, so testing old for a split character is
  // enough.
  std::size_t tail = 0;
  while (tail < most - head && old[old.size() - 1 - tail] == text[text.size() - 1 - tail]) ++tail;
  while (tail > 0 && is_continuation(old[old.size() - tail])) --tail;
  return replace(head, old.size() - tail, text.substr(head, text.size() - tail - head));
}

EditResult CodeDocument::insert_text(std::string_view text, bool typing) {
  return replace(selection.begin(), selection.end(), text, typing);
}

EditResult CodeDocument::type_char(char32_t c) {
  if (c == '\n' || c == '\r') return newline();
  if (c < 0x20 && c != '\t') return EditResult::Unchanged;
  std::string utf8;
  utf8_append(utf8, c);
  return insert_text(utf8, true);
}

EditResult CodeDocument::newline() {
  const std::string_view line = line_text(line_of(selection.begin()));
  // On a line of blanks alone find_first_not_of gives npos, and min turns that into the whole
  // line.
  const std::size_t indent = std::min(line.find_first_not_of(" \t"), line.size());
  const std::size_t in_line = selection.begin() - starts_[line_of(selection.begin())];
  std::string text = "\n";
  // Blanks after the caret move down by themselves, so only those before it are copied: with four
  // blanks and the caret after two, the new line again has four.
  text.append(line.substr(0, std::min(indent, in_line)));
  return insert_text(text);
}

EditResult CodeDocument::backspace(bool word) {
  if (!selection.empty()) return insert_text({});
  const std::size_t to = selection.caret;
  const std::size_t from = word ? word_left(to) : prev_char(to);
  // At the start of the text from and to are both 0, and replace answers Unchanged.
  return replace(from, to, {});
}

EditResult CodeDocument::delete_forward(bool word) {
  if (!selection.empty()) return insert_text({});
  const std::size_t from = selection.caret;
  const std::size_t to = word ? word_right(from) : next_char(from);
  return replace(from, to, {});
}

std::string CodeDocument::selected_text() const {
  return text_.substr(selection.begin(), selection.end() - selection.begin());
}

EditResult CodeDocument::cut(std::string& out) {
  if (selection.empty()) return EditResult::Unchanged;
  // Tested before out is written, so a read-only document leaves the caller's string as it was.
  if (!editable()) return EditResult::ReadOnly;
  out = selected_text();
  return insert_text({});
}

bool CodeDocument::undo() {
  if (undo_.empty()) return false;
  Edit e = std::move(undo_.back());
  undo_.pop_back();
  undo_bytes_ -= e.removed.size() + e.inserted.size();
  // Calls apply rather than replace, which would clear redo_ and record the undo as a new edit.
  apply(e.pos, e.pos + e.inserted.size(), e.removed);
  selection = e.before;
  redo_.push_back(std::move(e));
  return true;
}

bool CodeDocument::redo() {
  if (redo_.empty()) return false;
  Edit e = std::move(redo_.back());
  redo_.pop_back();
  apply(e.pos, e.pos + e.removed.size(), e.inserted);
  selection = e.after;
  e.typing = false;  // a redone step never merges with what is typed next
  undo_bytes_ += e.removed.size() + e.inserted.size();
  undo_.push_back(std::move(e));
  return true;
}

std::size_t CodeDocument::prev_char(std::size_t pos) const {
  pos = std::min(pos, text_.size());
  if (pos == 0) return 0;
  --pos;
  while (pos > 0 && is_continuation(text_[pos])) --pos;
  return pos;
}

std::size_t CodeDocument::next_char(std::size_t pos) const {
  if (pos >= text_.size()) return text_.size();
  ++pos;
  while (pos < text_.size() && is_continuation(text_[pos])) ++pos;
  return pos;
}

// A newline directly to the left is a step of its own; otherwise blanks and punctuation are
// skipped, then the word. In "foo  bar", offset 5 goes to 0.
std::size_t CodeDocument::word_left(std::size_t pos) const {
  pos = std::min(pos, text_.size());
  if (pos > 0 && text_[pos - 1] == '\n') return pos - 1;
  while (pos > 0 && !is_word_byte(text_[pos - 1]) && text_[pos - 1] != '\n') --pos;
  while (pos > 0 && is_word_byte(text_[pos - 1])) --pos;
  return pos;
}

// Skips the rest of the word and then what separates it from the next, so "foo  bar" goes from 0
// to 5; a newline stops the move and takes its own step.
std::size_t CodeDocument::word_right(std::size_t pos) const {
  const std::size_t n = text_.size();
  if (pos < n && text_[pos] == '\n') return pos + 1;
  while (pos < n && is_word_byte(text_[pos])) ++pos;
  while (pos < n && !is_word_byte(text_[pos]) && text_[pos] != '\n') ++pos;
  return pos;
}

void CodeDocument::move_caret(std::size_t to, bool extend) {
  // An offset inside a character goes back to its first byte, as an insertion there would split
  // it.
  to = std::min(to, text_.size());
  while (to > 0 && to < text_.size() && is_continuation(text_[to])) --to;
  selection.caret = to;
  if (!extend) selection.anchor = to;
}

void CodeDocument::select_all() {
  selection.anchor = 0;
  selection.caret = text_.size();
}

// ---- advances and wrapping -------------------------------------------------------------------

AdvanceTable::AdvanceTable(const FontMetrics& metrics, FontStyle font, float size)
    : metrics_(&metrics), font_(font), size_(size), line_height_(metrics.line_height(font, size)) {
  for (char32_t c = 0; c < 128; ++c) ascii_[c] = metrics.advance(font, size, c);
}

// Asks metrics_ the first time a character is seen and keeps the answer. metrics_ points at the
// caller's object, which must outlive the table.
float AdvanceTable::other(char32_t c) const {
  auto [it, inserted] = cache_.try_emplace(c, 0.0f);
  if (inserted) it->second = metrics_->advance(font_, size_, c);
  return it->second;
}

namespace {

// Calls `row_start(offset)` for every row after the first. The same rule as the rich-text layout.
template <class F>
void scan_rows(std::string_view line, float width, const AdvanceTable& adv, F&& row_start) {
  // A width that is not finite means no wrapping: the line stays one row.
  if (!std::isfinite(width)) return;
  width = std::max(width, 1.0f);
  float x = 0;
  std::size_t row_begin = 0;
  std::size_t break_at = 0;  // where the row may be cut; 0: nowhere yet
  float x_at_break = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t at = pos;
    const auto b = static_cast<unsigned char>(line[pos]);
    const char32_t c = b < 0x80 ? (++pos, static_cast<char32_t>(b)) : utf8_next(line, pos);
    const float a = adv.of(c);
    // Blanks may hang past the edge instead of opening a row, and at > row_begin gives each row at
    // least one character, however narrow the width.
    if (!is_tab_or_space(c) && at > row_begin && x + a > width) {
      if (break_at > row_begin) {
        row_start(break_at);
        // What followed the break moves to the new row. With advances of 1, width 5 and a break
        // only at the blank, "ab cdef" overflows at "e": the row is cut at 3 and x goes from 5 to
        // 2.
        x -= x_at_break;
        row_begin = break_at;
      } else {
        row_start(at);
        x = 0;
        row_begin = at;
      }
      break_at = 0;
    }
    // Such a character allows a cut before it as well as after it; a blank allows one only after,
    // so it stays on the row it ends.
    if (breaks_anywhere(c) && at > row_begin) {
      break_at = at;
      x_at_break = x;
    }
    x += a;
    if (is_tab_or_space(c) || breaks_anywhere(c)) {
      break_at = pos;
      x_at_break = x;
    }
  }
}

}  // namespace

std::vector<std::uint32_t> wrap_row_starts(std::string_view line, float width, const AdvanceTable& advances) {
  // Row 0 is entered here because scan_rows reports only later rows; an empty line therefore has
  // one row.
  std::vector<std::uint32_t> starts{0};
  scan_rows(line, width, advances, [&](std::size_t at) { starts.push_back(static_cast<std::uint32_t>(at)); });
  return starts;
}

std::size_t wrap_row_count(std::string_view line, float width, const AdvanceTable& advances) {
  std::size_t rows = 1;
  scan_rows(line, width, advances, [&](std::size_t) { ++rows; });
  return rows;
}

float line_width(std::string_view line, const AdvanceTable& advances) {
  float x = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const auto b = static_cast<unsigned char>(line[pos]);
    x += advances.of(b < 0x80 ? (++pos, static_cast<char32_t>(b)) : utf8_next(line, pos));
  }
  return x;
}

void WrapIndex::sync(const CodeDocument& doc, float width, const AdvanceTable& advances) {
  const bool wrap = std::isfinite(width);
  measured_ = 0;
  auto measure = [&](std::size_t line, std::uint32_t& rows, float& w) {
    ++measured_;
    const std::string_view text = doc.line_text(line);
    if (wrap) rows = static_cast<std::uint32_t>(wrap_row_count(text, width, advances));
    else w = line_width(text, advances);
  };
  std::optional<std::vector<CodeDocument::LineChange>> changes;
  // A new width or font size makes every stored measure stale, so changes stays empty and all
  // lines are measured. Two infinite widths compare equal, so unwrapped text is updated in part
  // too.
  if (valid_ && width == width_ && advances.size() == size_) changes = doc.changes_since(version_);
  if (!changes) {
    lines_ = doc.line_count();
    rows_.assign(wrap ? lines_ : 0, 1);
    widths_.assign(wrap ? 0 : lines_, 0.0f);
    float unused = 0;
    std::uint32_t unused_rows = 1;
    for (std::size_t l = 0; l < lines_; ++l) {
      if (wrap) measure(l, rows_[l], unused);
      else measure(l, unused_rows, widths_[l]);
    }
  } else if (!changes->empty()) {
    for (const auto& c : *changes) {
      if (wrap) {
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(c.first),
                    rows_.begin() + static_cast<std::ptrdiff_t>(c.first + c.removed));
        // 0 marks a line still to be measured, since a real count is at least 1. Widths use -1
        // below, because an empty line is truly 0 wide.
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(c.first), c.added, 0u);
      } else {
        widths_.erase(widths_.begin() + static_cast<std::ptrdiff_t>(c.first),
                      widths_.begin() + static_cast<std::ptrdiff_t>(c.first + c.removed));
        widths_.insert(widths_.begin() + static_cast<std::ptrdiff_t>(c.first), c.added, -1.0f);
      }
    }
    // Lines named by several changes are measured once, against the text as it is now.
    lines_ = doc.line_count();
    float unused = 0;
    std::uint32_t unused_rows = 1;
    for (std::size_t l = 0; l < lines_; ++l) {
      if (wrap && rows_[l] == 0) measure(l, rows_[l], unused);
      else if (!wrap && widths_[l] < 0) measure(l, unused_rows, widths_[l]);
    }
  } else if (version_ == doc.version()) {
    return;
  }
  width_ = width;
  size_ = advances.size();
  version_ = doc.version();
  valid_ = true;
  // Comes last because it reads width_, lines_ and the fresh measures.
  rebuild_prefix();
}

// prefix_[l] is the number of rows above line l: rows {1, 3, 2} give {0, 1, 4} and a total of 6.
// Without wrapping prefix_ is left empty, which tells the lookups that row and line are the same.
void WrapIndex::rebuild_prefix() {
  if (!std::isfinite(width_)) {
    prefix_.clear();
    total_rows_ = lines_;
    widest_ = widths_.empty() ? 0.0f : *std::max_element(widths_.begin(), widths_.end());
    return;
  }
  widest_ = 0;
  prefix_.resize(lines_);
  std::size_t total = 0;
  for (std::size_t l = 0; l < lines_; ++l) {
    prefix_[l] = total;
    total += rows_[l];
  }
  total_rows_ = total;
}

std::size_t WrapIndex::first_row(std::size_t line) const {
  if (prefix_.empty()) return line;
  return prefix_[std::min(line, prefix_.size() - 1)];
}

std::size_t WrapIndex::line_at_row(std::size_t row) const {
  if (prefix_.empty()) return lines_ == 0 ? 0 : std::min(row, lines_ - 1);
  auto it = std::upper_bound(prefix_.begin(), prefix_.end(), row);
  return static_cast<std::size_t>(it - prefix_.begin()) - 1;
}

}  // namespace wd::richtext
