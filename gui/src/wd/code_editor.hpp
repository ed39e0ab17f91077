#pragma once
// The one code editor of the program (ApiBench bodies, SQL editors, scripts, the AgentDesk
// composer): multi-line editing with colours from a highlighter, soft wrap at the width, optional
// line numbers, read-only mode, selection by mouse and shift+keys, copy, cut, paste, undo and redo.
// Only the visible rows are laid out and drawn; the line and wrap indexes follow edits, so a
// text of many megabytes scrolls as fast as a short one.
//
// Size cap: a text larger than `max_bytes` is shown read-only with a message saying so; an edit
// (typing, paste) that would take the text past the cap is refused, with a message.
#include <imgui.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "richtext/code_text.hpp"
#include "richtext/highlight.hpp"

namespace wd {

struct CodeEditorOptions {
  // The editor's size; 0 takes the available width or height, a negative value leaves that
  // much of it free (as the toolkit's own widgets do).
  ImVec2 size = ImVec2(0, 0);
  float font_size = 13.0f;
  bool wrap = true;
  bool line_numbers = false;
  bool read_only = false;
  const richtext::Highlighter* highlighter = nullptr;  // none: everything in `text_colour`
  std::string_view hint;                                 // shown while the text is empty
  std::size_t max_bytes = richtext::CodeDocument::kDefaultMaxBytes;
  ImU32 text_colour = IM_COL32(224, 228, 234, 255);
  // The string form: a change the caller makes to the string (the program replacing what was
  // typed) is one edit that undo takes back, rather than a new document; the first text is not.
  bool undo_caller_changes = false;
};

// The rows an editor drew in a frame (for checks and benchmarks).
struct CodeEditorStats {
  std::size_t rows_drawn = 0;
  std::size_t first_row = 0;
  std::size_t total_rows = 0;
};

struct CodeEditorResponse {
  bool changed = false;  // the text changed in this frame
  bool active = false;   // the editor has the keyboard
  CodeEditorStats stats;
};

// Edits a document the caller keeps (the fast path for large texts).
CodeEditorResponse code_editor(const char* id, richtext::CodeDocument& doc, const CodeEditorOptions& options = {});

// Edits a string: the editor keeps a document for it in the context's per-id memory and follows
// changes the caller makes to the string (comparing it once per frame, which costs a memory
// compare of the text: use the document form for texts of megabytes).
CodeEditorResponse code_editor(const char* id, std::string& text, const CodeEditorOptions& options = {});

// The document the string form keeps for an editor id (selection, undo), if it was drawn; call it
// inside a frame, in the same id scope as the editor.
richtext::CodeDocument* code_editor_document(const char* id);

}  // namespace wd
