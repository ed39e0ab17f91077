/*
 * Draws an editable text in a scrolling ImGui child and applies the frame's mouse and keyboard
 * input to a CodeDocument. The document holds text, selection and undo steps; EditorView, kept
 * between frames under the editor's id, holds the wrap index, cached colours and the current
 * message; Rows converts between byte offsets and row positions for one frame. The order in a
 * frame matters: sync the wrap index, take input, sync again if the text changed, recolour, scroll
 * to the caret, draw the visible rows. The std::string overload keeps a document of its own and
 * copies edits back.
 */
#include "wd/code_editor.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "common/text.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "wd/clipboard.hpp"
#include "wd/rich_text.hpp"

namespace wd {

namespace {

using richtext::AdvanceTable;
using richtext::CodeDocument;
using richtext::ColourSection;
using richtext::EditResult;
using richtext::WrapIndex;

constexpr ImU32 kMuted = IM_COL32(130, 140, 155, 255);
constexpr ImU32 kWarning = IM_COL32(224, 175, 104, 255);
constexpr ImU32 kMessageFill = IM_COL32(40, 34, 26, 240);
// Measured on the ImGui::GetTime clock, which counts in seconds.
constexpr double kMessageSeconds = 4.0;

// What one editor remembers from frame to frame apart from the text. The three coloured_ fields
// name the text version, highlighter and document that `sections` was computed from; a mismatch in
// one of them makes the sections stale.
struct EditorView {
  WrapIndex index;
  std::vector<ColourSection> sections;  // whole-text colouring, for highlighters that are not line-local
  std::uint64_t coloured_version = ~0ull;
  const richtext::Highlighter* coloured_by = nullptr;
  const CodeDocument* coloured_doc = nullptr;
  float preferred_x = -1;
  bool scroll_to_caret = false;
  // True from a single press until the button is released; a double click leaves it false.
  bool selecting = false;
  std::string message;
  double message_until = 0;
};

// The document behind the std::string overload. A plain string has no selection or undo steps, so
// they live here between frames.
struct StringDoc {
  CodeDocument doc;
  bool seeded = false;  // the caller's first text is in
};

// Hashing with the editor's id as seed gives the held document an id of its own, apart from the
// one its EditorView is stored under.
ImGuiID doc_id(ImGuiID editor) { return ImHashStr("code_editor_text", 0, editor); }

// Row geometry of the visible part: rows of lines at the wrap width, x positions in a row.
struct Rows {
  // The document and index are held by reference, so a later index sync is seen here at once; only
  // `cache` has to be cleared after an edit.
  const CodeDocument& doc;
  const WrapIndex& index;
  const AdvanceTable& adv;
  float wrap;
  std::unordered_map<std::size_t, std::vector<std::uint32_t>> cache;

  // Wraps a line the first time it is asked for, so a frame measures only the lines it touches.
  // The returned reference stays valid while other lines are added, because unordered_map does not
  // move its elements, but not past cache.clear().
  const std::vector<std::uint32_t>& starts(std::size_t line) {
    auto it = cache.find(line);
    if (it == cache.end()) it = cache.emplace(line, richtext::wrap_row_starts(doc.line_text(line), wrap, adv)).first;
    return it->second;
  }
  // The bytes of a row, relative to its line.
  std::pair<std::size_t, std::size_t> segment(std::size_t line, std::size_t k) {
    // With row starts {0, 6} in a line of 10 bytes, row 0 is 0 to 6 and row 1 is 6 to 10. A k past
    // the last row gives the last row; the list must hold at least one start.
    const auto& s = starts(line);
    const std::size_t end = k + 1 < s.size() ? s[k + 1] : doc.line_text(line).size();
    return {s[std::min(k, s.size() - 1)], end};
  }
  // Both offsets are relative to the line, and `from` must not exceed `to`, or the unsigned length
  // wraps round.
  float x_in(std::string_view line, std::size_t from, std::size_t to) const {
    return richtext::line_width(line.substr(from, to - from), adv);
  }
  struct Place {
    std::size_t row = 0, line = 0, k = 0;
    float x = 0;
  };
  // Where a byte offset of the document is shown: its row in the whole text, its line, its row
  // within that line and its x from the row's start.
  Place locate(std::size_t byte) {
    Place p;
    p.line = doc.line_of(byte);
    const std::size_t in_line = byte - doc.line_begin(p.line);
    const auto& s = starts(p.line);
    // Finds the last row start that is not after the byte. With starts {0, 6}, byte 5 is in row 0
    // and byte 6 in row 1, so a byte on a wrap boundary belongs to the later row. The first start
    // must be 0 for the subtraction to hold.
    p.k = static_cast<std::size_t>(std::upper_bound(s.begin(), s.end(), in_line) - s.begin()) - 1;
    p.row = index.first_row(p.line) + p.k;
    p.x = x_in(doc.line_text(p.line), s[p.k], in_line);
    return p;
  }
  // The reverse of locate, for clicks and vertical moves: takes a row and an x and returns a
  // document offset. A row past the end counts as the last row, and an x left of the text gives
  // the row's start.
  std::size_t byte_at(std::size_t row, float x) {
    const std::size_t total = index.row_count();
    row = std::min(row, total ? total - 1 : 0);
    const std::size_t line = index.line_at_row(row);
    const auto& s = starts(line);
    const std::size_t k = std::min(row - index.first_row(line), s.size() - 1);
    const auto [b, e] = segment(line, k);
    const std::string_view text = doc.line_text(line);
    float cx = 0;
    std::size_t pos = b;
    while (pos < e) {
      std::size_t next = pos;
      const float a = adv.of(utf8_next(text, next));
      // The nearer edge of a character wins. With advances of 8, x = 11 passes the first character
      // (11 is not below 4) and stops at the second (11 is below 12), so the caret lands between
      // them.
      if (x < cx + a * 0.5f) break;
      cx += a;
      pos = next;
    }
    // The end of a wrapped row is the start of the next: stay before its trailing blank.
    if (pos == e && k + 1 < s.size() && pos > b) pos = doc.prev_char(doc.line_begin(line) + pos) - doc.line_begin(line);
    return doc.line_begin(line) + pos;
  }
};

// The `true` asks for key repeat, so holding a key goes on moving or deleting.
bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true); }

// Reacts to an edit refused for size; other results leave the current message alone.
void show_message(EditorView& view, EditResult result, std::size_t cap) {
  if (result != EditResult::OverCap) return;
  view.message = tr_fmt(current_lang(), TextKey::edit_refused_the_text_would, {fmt_byte_size(cap)});
  view.message_until = ImGui::GetTime() + kMessageSeconds;
}

// The colour sections of one line, relative to its start.
void line_sections(EditorView& view, const CodeDocument& doc, const richtext::Highlighter* hl, std::size_t line,
                   std::vector<ColourSection>& out) {
  // Cleared first, so that without a highlighter the caller gets an empty list and draws the line
  // in the plain text colour.
  out.clear();
  if (!hl) return;
  const std::string_view text = doc.line_text(line);
  // A line-local highlighter needs nothing but the line, so it runs on the spot and its offsets
  // are already relative to the line.
  if (hl->line_local()) {
    hl->highlight(text, out);
    return;
  }
  const auto begin = static_cast<std::uint32_t>(doc.line_begin(line));
  const auto end = static_cast<std::uint32_t>(begin + text.size());
  // The binary search relies on the whole-text sections being in text order. It finds the first
  // one that ends after the line begins.
  auto it = std::partition_point(view.sections.begin(), view.sections.end(),
                                 [&](const ColourSection& s) { return s.end <= begin; });
  for (; it != view.sections.end() && it->begin < end; ++it) {
    // Clips to the line and shifts to its start: for a line at 100 to 120, a section 90 to 105
    // becomes 0 to 5.
    out.push_back(ColourSection{std::max(it->begin, begin) - begin, std::min(it->end, end) - begin, it->colour});
  }
}

}  // namespace

// Must be called every frame, inside an ImGui window. The response tells whether the editor has
// the keyboard, whether the text changed in this frame, and which rows were drawn.
CodeEditorResponse code_editor(const char* id, CodeDocument& doc, const CodeEditorOptions& options) {
  CodeEditorResponse response;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiID editor_id = ImGui::GetID(id);
  EditorView& view = mem::memory().get_or_insert<EditorView>(editor_id);
  // Set again on each call, so a change in the options takes effect in the same frame.
  doc.set_max_bytes(options.max_bytes);
  doc.read_only = options.read_only;

  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(4, 4));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  const bool open = ImGui::BeginChild(editor_id, options.size, false,
                                      options.wrap ? ImGuiWindowFlags_None : ImGuiWindowFlags_HorizontalScrollbar);
  // BeginChild has already read the padding and background, so both are popped here, before the
  // early return could leave them on the stacks.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  // ImGui wants EndChild even when BeginChild returns false. A hidden editor takes no input and
  // reports no change.
  if (!open) {
    ImGui::EndChild();
    return response;
  }
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID item_id = window->GetID("##code");
  ImGuiIO& io = ImGui::GetIO();

  GuiFontMetrics metrics;
  const richtext::FontStyle mono{richtext::FontFamily::Monospace};
  const float size = options.font_size;
  ImFont* font = metrics.font(mono, size);
  const AdvanceTable adv(metrics, mono, size);
  // A 13 px font gives 16.9, rounded to 17, so rows start at whole-pixel steps.
  const float row_h = std::round(size * 1.3f);
  const float gutter = options.line_numbers
                           ? std::to_string(std::max<std::size_t>(doc.line_count(), 10)).size() * adv.of('0') + 12.0f
                           : 0.0f;
  // The cursor position is in screen coordinates with the scroll already taken off, so a row's
  // screen y is simply origin.y + row * row_h.
  const ImVec2 origin(window->DC.CursorPos.x + gutter, window->DC.CursorPos.y);
  // The floor of 8 keeps the width positive when the panel is narrower than the gutter.
  const float wrap = options.wrap ? std::max(ImGui::GetContentRegionAvail().x - gutter - 2.0f, 8.0f) : richtext::kNoWrap;
  // Comes before any use of `rows`, whose lookups read this index.
  view.index.sync(doc, wrap, adv);
  Rows rows{doc, view.index, adv, wrap, {}};

  const ImRect visible = window->InnerClipRect;
  // The state before this frame's click. Later steps read g.ActiveId afresh, because the click
  // handling may change it.
  const bool active = g.ActiveId == item_id;
  // ImGui drops an active id that nobody reports during a frame, and with it the editor would lose
  // the keyboard.
  ImGui::KeepAliveID(item_id);

  // ---- pointer ----
  const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                       visible.Contains(io.MousePos) && g.HoveredId == 0;
  // Turns a screen point into a document offset. Points above the text use row 0, and byte_at
  // limits those below it.
  auto hit = [&](ImVec2 p) {
    const float row = std::floor((p.y - origin.y) / row_h);
    return rows.byte_at(row < 0 ? 0 : static_cast<std::size_t>(row), p.x - origin.x);
  };
  if (hovered) {
    ImGui::SetHoveredID(item_id);
    ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  }
  bool moved = false;
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    ImGui::SetActiveID(item_id, window);
    ImGui::SetFocusID(item_id, window);
    ImGui::FocusWindow(window);
    const std::size_t at = hit(io.MousePos);
    if (io.MouseClickedCount[ImGuiMouseButton_Left] >= 2) {
      // Stepping one character forward first makes a double click on a word's first letter find
      // that word's start, not the previous word's. The second move extends the selection to the
      // word's end.
      doc.move_caret(doc.word_left(doc.next_char(at)), false);
      doc.move_caret(doc.word_right(at), true);
      // Otherwise the drag code below would pull the caret back to the pointer in this same frame
      // and shrink the selected word.
      view.selecting = false;
    } else {
      doc.move_caret(at, io.KeyShift);
      view.selecting = true;
    }
    view.preferred_x = -1;
  } else if (active && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !hovered) {
    // A click elsewhere gives up the keyboard; the text and selection stay as they are.
    ImGui::ClearActiveID();
  }
  // While it has the keyboard the editor lets other items be hovered and pressed: a button drawn
  // before it in the frame (a Run above the text) then takes the same click that ends the edit,
  // instead of the click only moving the focus.
  if (g.ActiveId == item_id) g.ActiveIdAllowOverlap = true;
  if (view.selecting) {
    if (!io.MouseDown[ImGuiMouseButton_Left]) {
      view.selecting = false;
    } else if (g.ActiveId == item_id) {
      doc.move_caret(hit(io.MousePos), true);
      // Dragging past an edge scrolls.
      if (io.MousePos.y < visible.Min.y) ImGui::SetScrollY(ImGui::GetScrollY() - row_h);
      if (io.MousePos.y > visible.Max.y) ImGui::SetScrollY(ImGui::GetScrollY() + row_h);
    }
  }

  // ---- keyboard ----
  if (g.ActiveId == item_id) {
    response.active = true;
    // Claims the arrows, navigation inputs and keys, so that ImGui's own navigation does not move
    // the focus while the user edits.
    g.ActiveIdUsingNavDirMask = ~0u;
    g.ActiveIdUsingNavInputMask = ~0u;
    g.ActiveIdUsingKeyInputMask = ~0ull;
    // Tells the platform side that text input is wanted in the next frame.
    g.WantTextInputNextFrame = 1;
    const bool ctrl = io.KeyCtrl, shift = io.KeyShift;
    // Compared after all the input, so a change is noticed whichever branch made it.
    const std::uint64_t before = doc.version();
    // Even a refused edit scrolls the caret into view, next to the message about it.
    auto edit = [&](EditResult r) {
      show_message(view, r, doc.max_bytes());
      moved = true;
    };
    auto move = [&](std::size_t to) {
      doc.move_caret(to, shift);
      moved = true;
    };
    const std::size_t page_rows = std::max<std::size_t>(1, static_cast<std::size_t>(visible.GetHeight() / row_h) - 1);
    // Counts in wrapped rows, not lines. Going above the first row leads to the start of the text,
    // and going below the last row to its end.
    auto vertical = [&](long delta) {
      const auto p = rows.locate(doc.selection.caret);
      const float x = view.preferred_x >= 0 ? view.preferred_x : p.x;
      const long target = static_cast<long>(p.row) + delta;
      if (target < 0) move(0);
      else if (static_cast<std::size_t>(target) >= view.index.row_count()) move(doc.size());
      else move(rows.byte_at(static_cast<std::size_t>(target), x));
      view.preferred_x = x;
    };
    const bool vertical_key = key_pressed(ImGuiKey_UpArrow) || key_pressed(ImGuiKey_DownArrow) ||
                              key_pressed(ImGuiKey_PageUp) || key_pressed(ImGuiKey_PageDown);
    if (!vertical_key) view.preferred_x = -1;
    if (key_pressed(ImGuiKey_LeftArrow)) {
      // Without Shift, an arrow key first collapses a selection to the edge on its side and does
      // not step further.
      if (!shift && !doc.selection.empty()) move(doc.selection.begin());
      else move(ctrl ? doc.word_left(doc.selection.caret) : doc.prev_char(doc.selection.caret));
    } else if (key_pressed(ImGuiKey_RightArrow)) {
      if (!shift && !doc.selection.empty()) move(doc.selection.end());
      else move(ctrl ? doc.word_right(doc.selection.caret) : doc.next_char(doc.selection.caret));
    } else if (key_pressed(ImGuiKey_UpArrow)) {
      vertical(-1);
    } else if (key_pressed(ImGuiKey_DownArrow)) {
      vertical(1);
    } else if (key_pressed(ImGuiKey_PageUp)) {
      vertical(-static_cast<long>(page_rows));
    } else if (key_pressed(ImGuiKey_PageDown)) {
      vertical(static_cast<long>(page_rows));
    } else if (key_pressed(ImGuiKey_Home)) {
      if (ctrl) {
        move(0);
      } else {
        const auto p = rows.locate(doc.selection.caret);
        const std::size_t row_start = doc.line_begin(p.line) + rows.starts(p.line)[p.k];
        // The first press goes to the first non-blank of the line, the next to its start.
        std::size_t first = row_start;
        // Only a line's first row has indentation to skip. In "    foo" Home goes from 7 to 4 and
        // then to 0. For a line of blanks the search gives npos, which min turns into the line's
        // end.
        if (p.k == 0) {
          const std::string_view line = doc.line_text(p.line);
          first = doc.line_begin(p.line) + std::min(line.find_first_not_of(" \t"), line.size());
        }
        move(doc.selection.caret == first ? row_start : first);
      }
    } else if (key_pressed(ImGuiKey_End)) {
      if (ctrl) {
        move(doc.size());
      } else {
        const auto p = rows.locate(doc.selection.caret);
        const auto [b, e] = rows.segment(p.line, p.k);
        std::size_t to = doc.line_begin(p.line) + e;
        // The end offset of a wrapped row is also the next row's start, where locate would show
        // the caret. With starts {0, 6} and one-byte characters, End on row 0 therefore stops at
        // 5.
        if (p.k + 1 < rows.starts(p.line).size() && e > b) to = doc.prev_char(to);
        move(to);
      }
    } else if (key_pressed(ImGuiKey_Backspace)) {
      edit(doc.backspace(ctrl));
    } else if (key_pressed(ImGuiKey_Delete)) {
      edit(doc.delete_forward(ctrl));
    } else if (key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter)) {
      edit(doc.newline());
    } else if (key_pressed(ImGuiKey_Tab) && !ctrl && !shift) {
      edit(doc.insert_text("\t"));
    } else if (key_pressed(ImGuiKey_Escape)) {
      // Ends the editing without undoing it.
      ImGui::ClearActiveID();
    } else if (ctrl && key_pressed(ImGuiKey_A)) {
      // Does not set `moved`, so selecting everything leaves the scroll position alone.
      doc.select_all();
    } else if (ctrl && (key_pressed(ImGuiKey_C) || key_pressed(ImGuiKey_X))) {
      // With nothing selected the clipboard keeps what it had.
      if (!doc.selection.empty()) {
        const std::string selected = doc.selected_text();
        if (!clipboard::set_text(selected)) {
          // A cut the clipboard refused keeps the text where it is.
          view.message = clipboard::refused_text(selected.size());
          view.message_until = ImGui::GetTime() + kMessageSeconds;
        } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_X), false)) {
          // The text is already on the clipboard, so the copy that cut hands back is not needed.
          std::string unused;
          edit(doc.cut(unused));
        }
      }
    } else if (ctrl && key_pressed(ImGuiKey_V)) {
      // GetClipboardText may return null; null or empty text leaves the selection in place.
      if (const char* clip = ImGui::GetClipboardText(); clip && *clip) edit(doc.insert_text(clip));
    } else if (ctrl && key_pressed(ImGuiKey_Z)) {
      if (doc.editable()) moved |= shift ? doc.redo() : doc.undo();
    } else if (ctrl && key_pressed(ImGuiKey_Y)) {
      if (doc.editable()) moved |= doc.redo();
    }
    // Characters with Ctrl belong to shortcuts, but AltGr arrives as Ctrl+Alt on some layouts and
    // must still type.
    if (!ctrl || io.KeyAlt) {
      for (const ImWchar c : io.InputQueueCharacters) {
        // Tab and Enter were handled as keys above; taking their characters as well would insert
        // them twice.
        if (c == '\t' || c == '\r' || c == '\n' || c < 0x20 || c == 0x7F) continue;
        edit(doc.type_char(static_cast<char32_t>(c)));
      }
    }
    response.changed = doc.version() != before;
    if (response.changed) {
      // Everything below uses row positions, so the index and the cached row starts must match the
      // edited text before the caret is located or a row drawn.
      view.index.sync(doc, wrap, adv);
      rows.cache.clear();
    }
  }
  if (moved) view.scroll_to_caret = true;

  // ---- colours ----
  if (options.highlighter && !options.highlighter->line_local() &&
      (view.coloured_version != doc.version() || view.coloured_by != options.highlighter || view.coloured_doc != &doc)) {
    // Runs after the input, so the offsets fit the text about to be drawn. A highlighter that is
    // not line-local has to read the whole text, hence the reuse while nothing changed.
    view.sections.clear();
    options.highlighter->highlight(doc.text(), view.sections);
    view.coloured_version = doc.version();
    view.coloured_by = options.highlighter;
    view.coloured_doc = &doc;
  }

  // ---- scrolling the caret into view ----
  const std::size_t total_rows = view.index.row_count();
  // Only a caret move or an edit asks for this, so the user can scroll away from the caret freely.
  // ImGui applies the new scroll position in the next frame.
  if (view.scroll_to_caret) {
    const auto p = rows.locate(doc.selection.caret);
    const float top = static_cast<float>(p.row) * row_h;
    const float height = visible.GetHeight();
    if (top < ImGui::GetScrollY()) ImGui::SetScrollY(top);
    else if (top + row_h > ImGui::GetScrollY() + height) ImGui::SetScrollY(top + row_h - height);
    if (!options.wrap) {
      const float width = visible.GetWidth() - gutter;
      // Leaves 20 px before the caret on the left. On the right, a caret at x = 500 in a width of
      // 300 scrolls to 500 + 40 - 300 = 240.
      if (p.x < ImGui::GetScrollX()) ImGui::SetScrollX(std::max(0.0f, p.x - 20));
      else if (p.x + 2 > ImGui::GetScrollX() + width) ImGui::SetScrollX(p.x + 40 - width);
    }
    view.scroll_to_caret = false;
  }

  // ---- drawing the visible rows ----
  ImDrawList* draw = window->DrawList;
  // Only rows that meet the visible area are drawn, however long the text is. With the clip top at
  // 100, the origin at -240 and rows of 17, the first is 340 / 17 = 20. The max keeps a negative
  // value out of the unsigned cast.
  const std::size_t first_row =
      static_cast<std::size_t>(std::max(0.0f, std::floor((visible.Min.y - origin.y) / row_h)));
  const std::size_t end_row = std::min(total_rows, static_cast<std::size_t>(std::max(
                                                       0.0f, std::ceil((visible.Max.y - origin.y) / row_h))));
  const richtext::Selection sel = doc.selection;
  const ImU32 sel_fill = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
  std::vector<ColourSection> sections;
  // No line has this number, so the first row always fetches its sections; further rows of a
  // wrapped line reuse them.
  std::size_t sections_line = ~std::size_t{0};
  const float text_dy = (row_h - size) * 0.5f;
  response.stats = CodeEditorStats{0, first_row, total_rows};
  for (std::size_t row = first_row; row < end_row; ++row) {
    const std::size_t line = view.index.line_at_row(row);
    const std::size_t k = row - view.index.first_row(line);
    const auto [b, e] = rows.segment(line, k);
    const std::string_view text = doc.line_text(line);
    const std::size_t line_begin = doc.line_begin(line);
    const float y = origin.y + static_cast<float>(row) * row_h;
    ++response.stats.rows_drawn;
    // A wrapped line carries its number on its first row only, right-aligned to end 8 px before
    // the text.
    if (options.line_numbers && k == 0) {
      const std::string number = std::to_string(line + 1);
      const float w = static_cast<float>(number.size()) * adv.of('0');
      draw->AddText(font, size, ImVec2(origin.x - 8.0f - w, y + text_dy), kMuted, number.c_str());
    }
    // Selection behind the text; a selected line feed shows as a blank's width.
    const std::size_t sb = std::max(sel.begin(), line_begin + b);
    const bool last_row_of_line = e == text.size();
    // The line feed belongs to the line's last row. For a line at 100 with 5 bytes the row ends at
    // 106, so a selection of 103 to 106 covers two characters and the extra blank.
    const std::size_t row_end_abs = line_begin + e + (last_row_of_line ? 1 : 0);
    const std::size_t se = std::min(sel.end(), row_end_abs);
    if (!sel.empty() && sb < se) {
      const float x0 = rows.x_in(text, b, sb - line_begin);
      const bool takes_newline = last_row_of_line && se > line_begin + e;
      const float x1 = rows.x_in(text, b, std::min(se - line_begin, e)) + (takes_newline ? adv.of(' ') : 0.0f);
      draw->AddRectFilled(ImVec2(origin.x + x0, y), ImVec2(origin.x + x1, y + row_h), sel_fill);
    }
    // The row's text in runs of one colour.
    if (line != sections_line) {
      line_sections(view, doc, options.highlighter, line, sections);
      sections_line = line;
    }
    std::size_t pos = b;
    float x = 0;
    // Draws from `pos` up to `to` and moves both `pos` and `x` on. A target at or behind `pos`
    // draws nothing, so a section that began on an earlier row does not step back.
    auto run = [&](std::size_t to, ImU32 colour) {
      if (to <= pos) return;
      const char* s = text.data() + pos;
      draw->AddText(font, size, ImVec2(origin.x + x, y + text_dy), colour, s, text.data() + to);
      x += rows.x_in(text, pos, to);
      pos = to;
    };
    auto it = std::partition_point(sections.begin(), sections.end(),
                                   [&](const ColourSection& s) { return s.end <= b; });
    // Plain text up to the section, then the section itself, both cut at the row's end. In a row 0
    // to 10 with a section 4 to 7 the runs are 0 to 4, 4 to 7 and, after the loop, 7 to 10.
    for (; it != sections.end() && it->begin < e && pos < e; ++it) {
      run(std::min<std::size_t>(it->begin, e), options.text_colour);
      run(std::min<std::size_t>(it->end, e), it->colour);
    }
    run(e, options.text_colour);
  }
  // The hint gives way as soon as the editor has the keyboard, even before the first character.
  if (doc.size() == 0 && !options.hint.empty() && g.ActiveId != item_id) {
    draw->AddText(font, size, ImVec2(origin.x, origin.y + text_dy), kMuted, options.hint.data(),
                  options.hint.data() + options.hint.size());
  }
  if (g.ActiveId == item_id) {
    const auto p = rows.locate(sel.caret);
    const float y = origin.y + static_cast<float>(p.row) * row_h;
    draw->AddLine(ImVec2(origin.x + p.x, y + 1), ImVec2(origin.x + p.x, y + row_h - 1), options.text_colour, 1.0f);
  }

  // The scroll extent: every row, and the widest line when not wrapping.
  const float content_w = options.wrap ? 0.0f : gutter + view.index.widest() + adv.of(' ') * 2;
  // Rows are painted straight into the draw list, so ImGui learns the full height, and with it the
  // scroll range, only from this call.
  ImGui::ItemSize(ImVec2(content_w, static_cast<float>(total_rows) * row_h));
  // The item covers the visible area, not the whole text, and NoNav keeps keyboard navigation from
  // stopping on it.
  ImGui::ItemAdd(ImRect(visible.Min, visible.Max), item_id, nullptr, ImGuiItemFlags_NoNav);

  // The cap message stays while the text is over the cap; a refused edit shows it for a while.
  std::string message;
  if (doc.over_cap()) message = tr_fmt(current_lang(), TextKey::this_text_is_larger_than, {fmt_byte_size(doc.max_bytes())});
  else if (!view.message.empty() && ImGui::GetTime() < view.message_until) message = view.message;
  if (!message.empty()) {
    ImDrawList* fg = window->DrawList;
    const ImFont* ui = ImGui::GetFont();
    const float ms = 12.0f;
    const ImVec2 ts = ui->CalcTextSizeA(ms, FLT_MAX, 0.0f, message.c_str());
    // Placed in the top right corner of the visible area, and drawn after the rows so that it
    // covers them.
    const ImVec2 at(visible.Max.x - ts.x - 12, visible.Min.y + 4);
    fg->AddRectFilled(ImVec2(at.x - 6, at.y - 2), ImVec2(at.x + ts.x + 6, at.y + ts.y + 2), kMessageFill, 4.0f);
    fg->AddText(ui, ms, at, kWarning, message.c_str());
  }
  ImGui::EndChild();
  return response;
}

// Compares the whole string with the held document on each call, so the caller may change its
// string at any time between frames.
CodeEditorResponse code_editor(const char* id, std::string& text, const CodeEditorOptions& options) {
  const ImGuiID editor_id = ImGui::GetID(id);
  StringDoc& held = mem::memory().get_or_insert<StringDoc>(doc_id(editor_id));
  if (held.doc.text() != text) {
    // Changed by the caller: as an edit of the document when asked (a read-only or over-cap
    // document takes it whole).
    if (!options.undo_caller_changes || !held.seeded || held.doc.replace_all(text) != richtext::EditResult::Done)
      held.doc.set_text(text);
  }
  // Set even if the first text was empty. The first fill never goes through replace_all; with
  // undo_caller_changes, later changes by the caller do.
  held.seeded = true;
  const CodeEditorResponse r = code_editor(id, held.doc, options);
  // The caller's string is written only in frames where the user changed the text.
  if (r.changed) text = held.doc.text();
  return r;
}

// Null until the string overload has run for this id, and the id must be looked up in the same
// ImGui id scope. Text changed through this pointer has to be copied to the caller's string too,
// or the next code_editor call puts the string's text back.
richtext::CodeDocument* code_editor_document(const char* id) {
  auto* held = mem::memory().find<StringDoc>(doc_id(ImGui::GetID(id)));
  return held ? &const_cast<StringDoc*>(held)->doc : nullptr;
}

}  // namespace wd
