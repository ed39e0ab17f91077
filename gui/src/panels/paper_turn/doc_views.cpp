/*
 * Draws the preview, the editor and the thumbnail column for the document selected in
 * PaperTurnState. The show functions choose a view by file kind and load state, and the column
 * functions lay out pages or slides inside a scroll area, with text fields on top when editing.
 * Edits are gathered while drawing and applied afterwards to a copy that replaces the shared
 * model; show_edit_view then stores the resulting markdown and field edits in s.persist. A
 * thumbnail click reaches the columns through s.outline, whose scroll flag is cleared by the
 * column that reads it.
 */
#include "panels/paper_turn/doc_views.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "common/text.hpp"
#include "font_atlas.hpp"
#include "fonts.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/paper_turn/markdown_view.hpp"
#include "panels/paper_turn/page_view.hpp"
#include "panels/paper_turn/slide_view.hpp"
#include "paper_turn/markdown_view.hpp"
#include "paper_turn/slide_text.hpp"
#include "platform/platform.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/record_scope.hpp"
#include "wd/widgets.hpp"

namespace wd::paper_turn_gui {

namespace fs = std::filesystem;
using K = TextKey;

namespace {

// Inside a document's scroll area: a document other than the one it showed last starts at its top
// (the area is the same window for every document, and kept the last one's place).
void top_for_new_document(const std::string& path) {
  // The id is taken inside the current child window, so each scroll area remembers its own
  // document. This has to be called after BeginChild, which also makes the scroll calls below act
  // on that area.
  std::string& shown = mem::memory().get_or_insert<std::string>(ImGui::GetID("##shown_document"));
  if (shown == path) return;
  shown = path;
  ImGui::SetScrollY(0);
  ImGui::SetScrollX(0);
}

// The editors' areas take no keyboard navigation: keys reach only the field that has the focus
// (End with no field focused went into the page's last field, its text selected).
constexpr ImGuiWindowFlags kEditorArea = ImGuiWindowFlags_NoNavInputs;

constexpr ImU32 kPlaceholderFill = IM_COL32(26, 28, 33, 255);
constexpr float kCaption = 12;

std::string doc_tf(K key, std::initializer_list<std::string_view> args) { return tr_fmt(current_lang(), key, args); }

// The path says whose deck this is, so a lookup for another document misses instead of getting the
// wrong slides.
struct SlidesRecord {
  std::string path;
  std::shared_ptr<const pt::PptxView> deck;
};

// One fixed id for all documents: a single deck is held at a time, and storing another replaces
// it.
ImGuiID slides_id() { return mem::make_id("paper_turn_slides_state"); }

// Fills what is left of the window, at least 80 high. The corner is read before Dummy moves the
// cursor, because the painting needs it.
void placeholder(std::string_view text) {
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 size(std::max(avail.x, 1.f), std::max(avail.y, 80.f));
  ImGui::Dummy(size);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(a, ImVec2(a.x + size.x, a.y + size.y), kPlaceholderFill);
  paint::text_centred_wrapped(draw, ImRect(a, ImVec2(a.x + size.x, a.y + size.y)), palette::kMutedText, text, 12);
}

void pending(PaperTurnState& s) {
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 size(std::max(avail.x, 1.f), std::max(avail.y, 80.f));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(a, ImVec2(a.x + size.x, a.y + size.y), kPlaceholderFill);
  const auto elapsed = Clock::now() - s.preview.started;
  // The spinner, the elapsed time and the cancel button appear only after 180 ms, so a quick load
  // shows just the plain fill.
  if (elapsed >= std::chrono::milliseconds(180)) {
    const std::string text = doc_tf(K::preparing_preview, {pt::format_elapsed(elapsed)});
    const float t = paint::text_width(text, 12.5f);
    // Centres the spinner and text as one group, with 22 pixels reserved for the spinner. In an
    // area 400 wide, a text of 100 puts the left edge 139 pixels in.
    const float left = a.x + (size.x - (22 + t)) / 2, cy = a.y + size.y / 2;
    paint_spinner(draw, ImVec2(left + 7, cy), 14, palette::kAccent);
    paint::text_left_centred(draw, left + 22, cy, palette::kMutedText, text, 12.5f);
    ImGui::SetCursorScreenPos(ImVec2(a.x + size.x / 2 - 30, cy + 16));
    if (ghost_button(tr(K::cancel), 20)) {
      // The job is dropped first and the whole load record is then replaced, so nothing of the
      // cancelled load is left in it.
      s.preview.job.reset();
      s.preview = PreviewLoad{};
      s.status = std::string(tr(K::cancelled_466));
    }
  }
  // The button moved the cursor. Going back and claiming the full area gives the same layout with
  // and without the button.
  ImGui::SetCursorScreenPos(a);
  ImGui::Dummy(size);
  // Nothing else need cause a frame while waiting; this keeps the spinner turning and brings the
  // frame in which the 180 ms have passed.
  request_repaint_after(std::chrono::milliseconds(33));
}

void open_link(PaperTurnState& s, const std::string& target) {
  const pt::LinkAction a = pt::link_action(target);
  switch (a.kind) {
    case pt::LinkAction::Kind::Open: (void)platform::open_with_default(a.value); break;
    case pt::LinkAction::Kind::Anchor:
      // Only noted here. page_column looks the anchor up while it walks the pages, and
      // anchor_frames limits how long it keeps trying.
      s.anchor_request = a.value;
      s.anchor_frames = 0;
      break;
    case pt::LinkAction::Kind::Fold:
      if (s.pages && s.pages->markdown) {
        // The list holds the sections now open, so a link to a listed one closes it and a link to
        // another opens it.
        auto& open = s.pages->open_sections;
        if (auto it = std::find(open.begin(), open.end(), a.value); it != open.end()) open.erase(it);
        else open.push_back(a.value);
        // A new document is laid out and the pointer swapped; the old one is not changed. Its
        // drawer, show_page_view, still holds it, so references taken from it stay valid until the
        // frame is done.
        s.pages->pages = std::make_shared<const pt::PagedDoc>(pt::layout_markdown_pages(*s.pages->markdown, open));
        request_repaint();
      }
      break;
    case pt::LinkAction::Kind::None: break;
  }
}

std::string page_caption(const pt::PagedDoc& doc, std::size_t i) {
  std::vector<PageName> names;
  for (const auto& a : doc.anchors) names.push_back(PageName{a.label, a.page});
  // Anchor names serve as page names only when there are as many anchors as pages. Otherwise pages
  // are numbered from 1, so index 0 is shown as page 1.
  if (doc.anchors.size() == doc.pages.size()) return item_name_or_numbered(current_lang(), doc.pages.size(), names, i);
  return doc_tf(K::page, {std::to_string(i + 1)});
}

// A page counts as a picture when it has a background and no text other than blanks; one without a
// background never does.
bool is_picture_page(const pt::DocPage& page) {
  if (!page.background) return false;
  for (const auto& el : page.elements)
    if (const auto* t = std::get_if<pt::PageText>(&el); t && !trim(t->text).empty()) return false;
  return true;
}

// Indices into the document drawn in this frame, together with the field's whole new text. They
// are meant to be applied before that document is replaced.
struct PageEdit {
  std::size_t page, element;
  std::string text;
};

// The column of pages inside the current scroll area. In edit mode the texts become fields and
// their changes are collected in `edits`.
void page_column(PaperTurnState& s, const pt::PagedDoc& doc, TextureCache& textures, bool edit, std::vector<PageEdit>* edits) {
  // The selection is outlined in every frame, while the jump lasts for one: clearing the scroll
  // flag leaves the user free to scroll away afterwards.
  std::optional<std::size_t> jump, selected;
  if (s.outline && s.outline->path == s.pages->path) {
    selected = s.outline->index;
    if (s.outline->scroll) {
      jump = s.outline->index;
      s.outline->scroll = false;
    }
  }
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
  const float scroll_origin = origin.y - ImGui::GetScrollY();  // screen y of content top
  // Kept until the column is finished, because following a fold link replaces the pages being
  // walked here.
  std::optional<std::string> clicked;
  // Where each page starts in the column, worked out once per document and width, so that a frame
  // visits only the pages in view (and the one a jump asks for).
  struct ColumnTops {
    const pt::PagedDoc* doc = nullptr;
    float width = 0;
    std::vector<float> tops;  // one more than pages: the last is the column's height
  };
  // The viewer and the editor have separate slots, so differing widths do not make them throw away
  // each other's tops.
  ColumnTops& tops = mem::memory().get_or_insert<ColumnTops>(mem::make_id("paper_turn_page_tops", edit ? "edit" : "view"));
  // The cache counts as valid for the same document address, width and page count; a change in any
  // of these rebuilds it.
  if (tops.doc != &doc || tops.width != width || tops.tops.size() != doc.pages.size() + 1) {
    tops.doc = &doc;
    tops.width = width;
    // Running sums that start at 0. A page of 600 by 800 at width 300 takes 18 for the caption,
    // 400 for the page and 4 for the gap, so the next one starts at 422.
    tops.tops.assign(1, 0.f);
    for (const auto& page : doc.pages)
      tops.tops.push_back(tops.tops.back() + kCaption + 6 + std::max(page.height * width / std::max(page.width, 1.f), 1.f) + 4);
  }
  // The origin moves up as the area scrolls, so the difference is a place in the column: a clip
  // top of 100 with the origin at -400 means the view starts at 500.
  const float view_top = clip.Min.y - origin.y, view_bottom = clip.Max.y - origin.y;
  // Finds the first top past the view's start; the page before it is the one the view starts in.
  // With tops 0, 422, 844 and a start of 500 this gives 2, then page 1. A start above the column
  // gives 0 and stays there.
  std::size_t first = static_cast<std::size_t>(
      std::upper_bound(tops.tops.begin(), tops.tops.end(), view_top) - tops.tops.begin());
  first = first > 0 ? first - 1 : 0;
  std::optional<std::size_t> jump_page;
  if (jump && *jump < doc.anchors.size()) jump_page = doc.anchors[*jump].page;
  // The wanted heading can be on any page, so a search goes through the pages from the first. The
  // editor does not search.
  const bool search_anchor = s.anchor_request && !edit;
  for (std::size_t i = search_anchor ? 0 : first; i < doc.pages.size(); ++i) {
    const bool in_view = tops.tops[i] <= view_bottom;
    if (!in_view && !search_anchor && !(jump_page && *jump_page >= i)) break;
    float y = tops.tops[i];
    const pt::DocPage& page = doc.pages[i];
    const float cap_h = kCaption + 6;
    // Caption and page are tested apart, since one can be in view while the other is scrolled out.
    if (origin.y + y + cap_h >= clip.Min.y && origin.y + y <= clip.Max.y) {
      std::string caption = page_caption(doc, i);
      if (edit && is_picture_page(page)) caption += " · " + std::string(tr(K::this_page_is_a_picture));
      paint::text(draw, ImVec2(origin.x, origin.y + y), palette::kMutedText, caption, kCaption);
    }
    y += cap_h;
    const float scale = width / std::max(page.width, 1.f);
    const float h = std::max(page.height * scale, 1.f);
    const ImRect rect(ImVec2(origin.x, origin.y + y), ImVec2(origin.x + width, origin.y + y + h));
    if (rect.Max.y >= clip.Min.y && rect.Min.y <= clip.Max.y) {
      draw->PushClipRect(rect.Min, rect.Max, true);
      // In the editor null goes in place of the link target, so clicked stays empty and no link is
      // opened while the texts are fields.
      draw_page(draw, page, rect.Min, scale, textures, edit ? nullptr : &clicked, !edit);
      draw->PopClipRect();
      if (edit) {
        ImGui::SetCursorScreenPos(rect.Min);
        ImGui::PushID(static_cast<int>(i));
        // Lies under the fields and catches clicks on the bare page, which end the editing: the
        // remembered run is forgotten and the active field loses the keyboard.
        if (ImGui::InvisibleButton("##page_bg", rect.GetSize())) {
          s.focused_run.reset();
          ImGui::ClearActiveID();
        }
        // Without this the page-wide button would keep the hover and the fields placed on it
        // afterwards could not be clicked.
        ImGui::SetItemAllowOverlap();
        for (std::size_t j = 0; j < page.elements.size(); ++j) {
          const auto* t = std::get_if<pt::PageText>(&page.elements[j]);
          if (!t || t->text.empty()) continue;
          // Kept legible at extreme zoom: a run of size 12 at scale 0.5 would be 6 pixels and is
          // shown at 8.
          const float fs = std::clamp(t->size * scale, 8.f, 28.f);
          ImFont* font = fonts::family_font(fonts::kProportional, fs);
          if (!font) font = ImGui::GetFont();
          const ImVec2 m = font->CalcTextSizeA(fs, FLT_MAX, 0, t->text.c_str());
          const ImVec2 a(rect.Min.x + t->x * scale, rect.Min.y + t->y * scale);
          // At least as large as the text measured in this font, which can be wider than the
          // page's own layout, above all when the size was raised to the minimum.
          const ImVec2 size(std::max(std::max(t->width, 0.f) * scale, m.x + 2), std::max(std::max(t->line_height, 0.f) * scale, m.y));
          // On a page with a background picture the run gets a white ground, so that the field's
          // text is not read against the picture behind it.
          if (page.background) draw->AddRectFilled(a, ImVec2(a.x + size.x, a.y + size.y), IM_COL32_WHITE);
          // The field's frame stands a few pixels out from the run on every side, so neither its
          // border nor its clipping cuts into the first or last letter or a descender; the text
          // stays where the page laid it.
          // A large run's first letter reaches further left ("J" hooks under itself): the frame
          // stands out by a share of the text's size.
          const float kFieldInset = std::max(3.f, std::round(fs * 0.2f));
          // The frame starts one inset up and left, and the padding of the same size brings the
          // text back to its place. At a font size of 20 the inset is 4.
          ImGui::SetCursorScreenPos(ImVec2(a.x - kFieldInset, a.y - kFieldInset));
          ImGui::PushID(static_cast<int>(j));
          ImGui::PushFont(font);
          ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(kFieldInset, kFieldInset));
          ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
          ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(t->color));
          ImGui::SetNextItemWidth(std::max(size.x, 8.f) + 2 * kFieldInset);
          // The document is const and shared, so the field works on a copy; comparing it with the
          // run's text below reveals a change.
          std::string text = t->text;
          ImGui::InputText("##run", &text);
          // Stays set after the field loses the keyboard, until another field is entered or the
          // bare page is clicked.
          if (ImGui::IsItemActivated() || ImGui::IsItemActive()) s.focused_run = std::make_pair(i, j);
          ImGui::PopStyleColor(2);
          ImGui::PopStyleVar();
          ImGui::PopFont();
          ImGui::PopID();
          if (s.focused_run == std::make_pair(i, j)) {
            // The wide white line lies under the narrower accent line and shows by one pixel on
            // both sides, which keeps the mark visible on dark pages.
            draw->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(a.x + size.x + 2, a.y + size.y + 2), IM_COL32_WHITE, 0, 0, 3.5f);
            draw->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(a.x + size.x + 2, a.y + size.y + 2), palette::kAccent, 0, 0, 1.5f);
          }
          if (text != t->text && edits) edits->push_back(PageEdit{i, j, std::move(text)});
        }
        ImGui::PopID();
      }
      paint::stroke_inside(draw, rect, palette::kStroke, 0, 1);
    }
    if (jump && *jump < doc.anchors.size() && doc.anchors[*jump].page == i)
      ImGui::SetScrollY(y + doc.anchors[*jump].y * scale);
    if (selected && *selected < doc.anchors.size() && doc.anchors[*selected].page == i)
      paint::stroke_inside(draw, rect, palette::kAccent, 0, 2);
    // The first text whose slug matches wins. Clearing the request at once keeps a later heading
    // with the same slug from moving the view again.
    if (s.anchor_request && !edit) {
      for (const auto& el : page.elements) {
        const auto* t = std::get_if<pt::PageText>(&el);
        if (t && pt::anchor_slug(t->text) == *s.anchor_request) {
          ImGui::SetScrollY(y + t->y * scale);
          s.anchor_request.reset();
          break;
        }
      }
    }
  }
  (void)scroll_origin;
  // The fields left the cursor somewhere in the column. Claiming the full height from the origin
  // gives the scroll bar its right range, though most pages may not have been visited.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, tops.tops.back()));
  // A request without a match is tried in two frames and dropped: the counter reaches 1 in the
  // first and 2 in the second.
  if (s.anchor_request && ++s.anchor_frames > 1) s.anchor_request.reset();
  // Comes last because it may replace s.pages->pages; nothing of the document is read after it.
  if (clicked) open_link(s, *clicked);
}

void show_page_view(PaperTurnState& s, TextureCache& textures) {
  const auto doc = s.pages->pages;  // kept alive while drawing
  ImGui::BeginChild("paper_turn_pages", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 80.f)), false);
  top_for_new_document(s.pages->path);
  page_column(s, *doc, textures, false, nullptr);
  ImGui::EndChild();
}

// Returns the document's new markdown when a field changed in this frame, otherwise nothing.
std::optional<std::string> show_page_editor(PaperTurnState& s, TextureCache& textures) {
  const auto doc = s.pages->pages;
  std::vector<PageEdit> edits;
  ImGui::BeginChild("paper_turn_page_editor", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 80.f)), false,
                    kEditorArea);
  top_for_new_document(s.pages->path);
  // The fields carry the document's path (see the slide editor).
  {
    const RecordScope scope(s.pages->path);
    page_column(s, *doc, textures, true, &edits);
  }
  ImGui::EndChild();
  if (edits.empty()) return std::nullopt;
  // The shown document is const and may have other holders, so the changes go into a copy. Frames
  // without edits have returned before this cost.
  auto copy = std::make_shared<pt::PagedDoc>(*doc);
  for (const auto& e : edits) {
    if (e.page >= copy->pages.size() || e.element >= copy->pages[e.page].elements.size()) continue;
    auto* t = std::get_if<pt::PageText>(&copy->pages[e.page].elements[e.element]);
    if (!t) continue;
    if (!t->edited) t->before_edit = t->text;  // the source's text, by which a kept edit finds its field
    // Has to run before the new text is assigned, since it compares the old text with the new.
    t->ranges = pt::ranges_after_edit(t->ranges, t->text, e.text);  // the words kept keep their marks
    t->text = e.text;
    t->edited = true;
  }
  // Built while copy still owns the document; the move after it leaves copy empty.
  std::string md = pages_markdown(*copy, s.pages->rest_markdown);
  s.pages->pages = std::move(copy);
  return md;
}


// ---- slides ----

float slide_height(const pt::PptxView& deck, float width) {
  return std::max(static_cast<float>(deck.height_emu) * width / std::max<float>(static_cast<float>(deck.width_emu), 1.f), 1.f);
}

void slide_column(const std::string& path, const pt::PptxView& deck, TextureCache& textures, std::optional<std::size_t> jump,
                  std::optional<std::size_t> selected) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  const float scale = width / std::max<float>(static_cast<float>(deck.width_emu), 1.f);
  const float h = slide_height(deck, width);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  (void)path;
  // Every slide takes up its height so that scrolling is right, but only those in view are drawn.
  for (std::size_t n = 0; n < deck.slides.size(); ++n) {
    paint::label(doc_tf(K::slide, {std::to_string(n + 1)}), kCaption, palette::kMutedText);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, h));
    if (ImGui::IsItemVisible()) draw_slide(draw, deck.slides[n], a, scale, deck.width_emu, deck.height_emu, textures);
    const ImRect r(a, ImVec2(a.x + width, a.y + h));
    // Acts on the space just claimed and puts the slide's upper edge at the top of the view; the
    // caption ends up above it.
    if (jump && *jump == n) ImGui::SetScrollHereY(0);
    if (selected && *selected == n) paint::stroke_inside(draw, r, palette::kAccent, 0, 2);
  }
}

// Returns markdown only when a text changed. A move or resize alone stores the new deck and
// returns nothing. Changed boxes are added to applied, each with the text it had before.
std::optional<std::string> show_slide_editor(PaperTurnState& s, const std::string& path, TextureCache& textures,
                                             std::vector<pt::PageFieldEdit>& applied) {
  auto deck = slide_model_for(path);
  if (!deck) return std::nullopt;
  std::optional<std::size_t> jump, selected;
  if (s.outline && s.outline->path == path) {
    selected = s.outline->index;
    if (s.outline->scroll) {
      jump = s.outline->index;
      s.outline->scroll = false;
    }
  }
  struct TextEdit {
    std::size_t slide, shape;
    std::string text;
  };
  // The full new rectangle in the deck's own units, not a difference, so applying it is a plain
  // assignment.
  struct GeomEdit {
    std::size_t slide, shape;
    std::int64_t x, y, cx, cy;
  };
  std::vector<TextEdit> texts;
  std::vector<GeomEdit> geoms;
  ImGui::BeginChild("paper_turn_pptx_edit", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 80.f)), false,
                    kEditorArea);
  top_for_new_document(path);
  // The fields carry the document's path: a box being typed in never writes into the same box
  // of another document shown next.
  std::optional<RecordScope> scope(std::in_place, path);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  // Pixels for one deck unit. A deck 12192000 wide shown at 960 pixels has 12700 units to the
  // pixel.
  const float scale = width / std::max<float>(static_cast<float>(deck->width_emu), 1.f);
  const float h = slide_height(*deck, width);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (std::size_t n = 0; n < deck->slides.size(); ++n) {
    const pt::SlideView& slide = deck->slides[n];
    paint::label(doc_tf(K::slide, {std::to_string(n + 1)}), kCaption, palette::kMutedText);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const ImRect area(a, ImVec2(a.x + width, a.y + h));
    ImGui::PushID(static_cast<int>(n));
    // A click on the slide beside its shapes clears the selection and takes the keyboard from the
    // active field.
    if (ImGui::InvisibleButton("##slide_area", area.GetSize())) {
      s.selected_shape.reset();
      ImGui::ClearActiveID();
    }
    ImGui::SetItemAllowOverlap();
    // Remembered because the shapes, fields and handles move the cursor about; it is restored at
    // the end so that the next slide starts below this one.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    // Done before slides out of view are skipped, as the slide jumped to is often one of those.
    if (jump && *jump == n) ImGui::SetScrollHereY(0);
    if (!ImGui::IsItemVisible()) {
      ImGui::PopID();
      continue;
    }
    // The slide without its texts; the fields show them.
    pt::SlideView bare = slide;
    for (auto& sh : bare.shapes) sh.paragraphs.clear();
    draw_slide(draw, bare, a, scale, deck->width_emu, deck->height_emu, textures);
    // Only notes the shape. Its frame and handles are added after the loop, so they lie over the
    // fields of the other shapes too.
    std::optional<std::size_t> sel_index;
    for (std::size_t k = 0; k < slide.shapes.size(); ++k) {
      const pt::SlideShape& sh = slide.shapes[k];
      // A placeholder drawn from the layout or master holds its prompt ("Footer"), not the
      // slide's words: no field for it, so nothing is painted over the slide's own field.
      if (!pt::slide_shape_has_field(sh)) continue;
      const ImVec2 r0(a.x + static_cast<float>(sh.x) * scale, a.y + static_cast<float>(sh.y) * scale);
      const ImVec2 r1(r0.x + std::max(0.f, static_cast<float>(sh.cx) * scale), r0.y + std::max(0.f, static_cast<float>(sh.cy) * scale));
      ImGui::PushID(static_cast<int>(k));
      ImGui::SetCursorScreenPos(r0);
      // Covers the whole shape and so selects it even where the insets leave its field short. The
      // field is placed on top of it, which the overlap call permits.
      if (ImGui::InvisibleButton("paper_pptx_pick", ImVec2(std::max(r1.x - r0.x, 1.f), std::max(r1.y - r0.y, 1.f))))
        s.selected_shape = std::make_pair(n, k);
      ImGui::SetItemAllowOverlap();
      // The field shows one plain text: runs are joined directly and paragraphs by a newline. The
      // first run with text gives size and colour to the whole field, whatever the later runs
      // have.
      std::string initial;
      const pt::SlideRun* first = nullptr;
      for (std::size_t p = 0; p < sh.paragraphs.size(); ++p) {
        if (p) initial += '\n';
        for (const auto& run : sh.paragraphs[p].runs) {
          initial += run.text;
          if (!first && !run.text.empty()) first = &run;
        }
      }
      // A point is 12700 units, so 24 points on a slide 960 pixels wide (12192000 units) come out
      // at 24 pixels. A box without text uses 228600 units, equal to 18 points. Both are held
      // between 8 and 32.
      const float fs = std::clamp(first ? first->size_pt * 12700.f * scale : 228600.f * scale, 8.f, 32.f);
      const ImU32 colour = first ? to_imgui(first->color) : IM_COL32(32, 36, 44, 255);
      ImVec2 f0(r0.x + static_cast<float>(sh.inset_l) * scale, r0.y + static_cast<float>(sh.inset_t) * scale);
      ImVec2 f1(r1.x - static_cast<float>(sh.inset_r) * scale, r1.y - static_cast<float>(sh.inset_b) * scale);
      // Insets wider than a narrow box would turn the field inside out; it keeps a width of 8
      // pixels.
      f1.x = std::max(f1.x, f0.x + 8);
      ImFont* font = fonts::family_font(fonts::kProportional, fs);
      if (!font) font = ImGui::GetFont();
      // At least one line of the field's text tall, however thin the box is drawn.
      f1.y = std::max(f1.y, f0.y + std::max(fs, font->FontSize) + 4);
      ImGui::SetCursorScreenPos(f0);
      ImGui::PushFont(font);
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
      ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
      ImGui::PushStyleColor(ImGuiCol_Text, colour);
      std::string text = initial;
      ImGui::InputTextMultiline("##paper_pptx_edit", &text, ImVec2(f1.x - f0.x, f1.y - f0.y), ImGuiInputTextFlags_NoHorizontalScroll);
      // Entering the field selects its shape as well, since the field covers most of the button
      // that would otherwise do it.
      if (ImGui::IsItemActivated() || ImGui::IsItemClicked()) s.selected_shape = std::make_pair(n, k);
      ImGui::PopStyleColor(2);
      ImGui::PopStyleVar();
      ImGui::PopFont();
      ImGui::PopID();
      if (text != initial) texts.push_back(TextEdit{n, k, std::move(text)});
      if (s.selected_shape == std::make_pair(n, k)) sel_index = k;
    }
    if (sel_index) {
      const pt::SlideShape& sh = slide.shapes[*sel_index];
      const ImVec2 r0(a.x + static_cast<float>(sh.x) * scale, a.y + static_cast<float>(sh.y) * scale);
      const ImVec2 r1(r0.x + std::max(0.f, static_cast<float>(sh.cx) * scale), r0.y + std::max(0.f, static_cast<float>(sh.cy) * scale));
      draw->AddRect(r0, r1, IM_COL32_WHITE, 0, 0, 3.5f);
      draw->AddRect(r0, r1, palette::kAccent, 0, 0, 1.5f);
      ImGui::PushID(static_cast<int>(*sel_index));
      const ImGuiIO& io = ImGui::GetIO();
      // Turns a mouse distance into deck units, rounded to the nearest. With 12700 units to the
      // pixel, 2 pixels give 25400. A scale near zero gives 0 instead of a huge number.
      auto emu = [&](float d) -> std::int64_t {
        if (scale <= 1.1920929e-7f) return 0;
        return static_cast<std::int64_t>(std::llround(d / scale));
      };
      // The six handles come first: where they overlap a strip, the handle takes the drag.
      const ImVec2 points[] = {r0, ImVec2(r1.x, r0.y), ImVec2(r0.x, r1.y), r1, ImVec2(r0.x, (r0.y + r1.y) / 2),
                               ImVec2(r1.x, (r0.y + r1.y) / 2)};
      std::optional<GeomEdit> geom;
      // The smallest side a drag may leave, 16 pixels on screen: 203200 units at 12700 to the
      // pixel.
      const std::int64_t m = std::max<std::int64_t>(1, std::llround(16.f / std::max(scale, 1.1920929e-7f)));
      for (int hdl = 0; hdl < 6; ++hdl) {
        ImGui::SetCursorScreenPos(ImVec2(points[hdl].x - 7, points[hdl].y - 7));
        ImGui::PushID(200 + hdl);
        ImGui::InvisibleButton("##handle", ImVec2(14, 14));
        ImGui::PopID();
        if (ImGui::IsItemHovered() || ImGui::IsItemActive())
          ImGui::SetMouseCursor(hdl == 0 || hdl == 3 ? ImGuiMouseCursor_ResizeNWSE
                                : hdl < 4            ? ImGuiMouseCursor_ResizeNESW
                                                     : ImGuiMouseCursor_ResizeEW);
        draw->AddCircleFilled(points[hdl], 4.5f, IM_COL32_WHITE);
        draw->AddCircle(points[hdl], 4.5f, palette::kAccent, 0, 1.5f);
        if (!(ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0))) continue;
        // The delta covers this frame only and is added to the stored shape. The result goes back
        // into the deck after drawing, so the next frame continues from there.
        const std::int64_t dx = emu(io.MouseDelta.x), dy = emu(io.MouseDelta.y);
        std::int64_t x = sh.x, y = sh.y, cx = sh.cx, cy = sh.cy;
        // The handles follow the order of points: 0 top left, 1 top right, 2 bottom left, 3 bottom
        // right, 4 middle of the left edge, 5 middle of the right edge.
        const bool left = hdl == 0 || hdl == 2 || hdl == 4, right = hdl == 1 || hdl == 3 || hdl == 5;
        const bool top = hdl == 0 || hdl == 1, bottom = hdl == 2 || hdl == 3;
        // Position and width change by opposite amounts, which leaves the right edge where it is.
        // The top edge works the same way.
        if (left) { x += dx; cx -= dx; }
        if (right) cx += dx;
        if (top) { y += dy; cy -= dy; }
        if (bottom) cy += dy;
        // At the smallest size the opposite edge still has to stand still. With x 100, width 50
        // and a minimum of 80, a left handle gives x 70 and width 80, so the right edge remains at
        // 150.
        if (cx < m) {
          if (left) x -= m - cx;
          cx = m;
        }
        if (cy < m) {
          if (top) y -= m - cy;
          cy = m;
        }
        if (x != sh.x || y != sh.y || cx != sh.cx || cy != sh.cy) geom = GeomEdit{n, *sel_index, x, y, cx, cy};
      }
      // Four strips outside the edges move the shape.
      const ImRect strips[] = {ImRect(r0.x - 7, r0.y - 7, r1.x + 7, r0.y), ImRect(r0.x - 7, r1.y, r1.x + 7, r1.y + 7),
                               ImRect(r0.x - 7, r0.y, r0.x, r1.y), ImRect(r1.x, r0.y, r1.x + 7, r1.y)};
      // ImGui has one active item at a time, so at most one strip adds its delta here.
      ImVec2 moved(0, 0);
      for (int k = 0; k < 4; ++k) {
        ImGui::SetCursorScreenPos(strips[k].Min);
        ImGui::PushID(100 + k);
        ImGui::InvisibleButton("##strip", ImVec2(std::max(strips[k].GetWidth(), 1.f), std::max(strips[k].GetHeight(), 1.f)));
        ImGui::PopID();
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0)) {
          moved.x += io.MouseDelta.x;
          moved.y += io.MouseDelta.y;
        }
      }
      // A resize takes precedence, and a shape gets at most one new rectangle in a frame.
      if (!geom) {
        const std::int64_t dx = emu(moved.x), dy = emu(moved.y);
        if (dx != 0 || dy != 0) geom = GeomEdit{n, *sel_index, sh.x + dx, sh.y + dy, sh.cx, sh.cy};
      }
      if (geom) geoms.push_back(*geom);
      ImGui::PopID();
    }
    if (selected && *selected == n) paint::stroke_inside(draw, area, palette::with_alpha(palette::kAccent, 127), 0, 2);
    ImGui::PopID();
    // Back below the slide area, whatever the handles did to the cursor.
    ImGui::SetCursorScreenPos(after);
  }
  ImGui::PopStyleVar();
  // Opened inside the child window, so it is closed before the child ends to keep the nesting in
  // order.
  scope.reset();
  ImGui::EndChild();
  if (texts.empty() && geoms.empty()) return std::nullopt;
  // Other holders of the const deck keep the one they have; only the copy is changed. The many
  // frames without a change return before copying.
  auto copy = std::make_shared<pt::PptxView>(*deck);
  for (const auto& g : geoms) {
    if (g.slide >= copy->slides.size() || g.shape >= copy->slides[g.slide].shapes.size()) continue;
    auto& sh = copy->slides[g.slide].shapes[g.shape];
    sh.x = g.x;
    sh.y = g.y;
    sh.cx = g.cx;
    sh.cy = g.cy;
  }
  for (const auto& t : texts) {
    if (t.slide >= copy->slides.size() || t.shape >= copy->slides[t.slide].shapes.size()) continue;
    // Read before the update overwrites the paragraphs; this becomes the edit's earlier text.
    std::string before = pt::slide_shape_text(copy->slides[t.slide].shapes[t.shape]);
    pt::update_slide_text_box(copy->slides[t.slide].shapes[t.shape].paragraphs, t.text);
    applied.push_back(pt::PageFieldEdit{t.slide, t.shape, t.text, std::move(before)});
  }
  std::optional<std::string> md;
  if (!texts.empty()) md = pt::slides_to_markdown(copy->slides);
  // Follows the markdown because the copy is given away here. The next frame's slide_model_for
  // returns this deck.
  store_slide_model(path, std::move(copy));
  return md;
}

// ---- archive card ----

void archive_card(const pt::ArchiveListing& l) {
  static constexpr std::string_view kKinds[] = {"ZIP", "RAR", "7z", "TAR", "TAR.GZ"};
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  // The labels are indexed by the numeric value of the kind, so their order has to follow that
  // enumeration. The remainder keeps the index within the five.
  paint::label(doc_tf(K::format_207, {kKinds[static_cast<std::size_t>(l.kind) % 5]}), 13, palette::kText);
  paint::label(doc_tf(K::entries, {std::to_string(l.total_entries)}), 12, palette::kMutedText);
  // A size of zero is left out instead of being shown as an empty archive; the packed size is
  // treated likewise.
  if (l.total_size) {
    ImGui::SameLine(0, 12);
    paint::label(doc_tf(K::unpacked, {pt::format_file_size(l.total_size)}), 12, palette::kMutedText);
  }
  if (l.packed_size) {
    ImGui::SameLine(0, 12);
    paint::label(doc_tf(K::compressed, {pt::format_file_size(l.packed_size)}), 12, palette::kMutedText);
  }
  if (l.encrypted) {
    ImGui::SameLine(0, 12);
    paint::label(tr(K::encrypted), 12, palette::kAccent);
  }
  ImGui::Separator();
  for (const auto& e : l.entries) {
    paint::label(e.is_dir ? e.name : e.name + "  " + pt::format_file_size(e.size), 12.5f, palette::kText);
  }
  // The dots tell the reader that the listing was cut and the archive holds more entries than
  // shown.
  if (l.truncated) paint::label("…", 12, palette::kMutedText);
  ImGui::PopStyleVar();
}

void markdown_hub_card(const std::string& md) {
  ImGui::BeginChild("paper_turn_preview_hub", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 80.f)), false,
                    ImGuiWindowFlags_HorizontalScrollbar);
  (void)show_markdown_card(md, "paper_turn_preview_hub");
  ImGui::EndChild();
}

}  // namespace

std::string pages_markdown(const pt::PagedDoc& doc, const std::string& rest) {
  std::string md = pt::pages_to_markdown(doc);
  // Pages past the view (a long PDF) come from the source, so the edited text holds them all.
  if (!rest.empty()) {
    while (!md.empty() && md.back() == '\n') md.pop_back();
    // With the trailing newlines gone, exactly one blank line separates the parts: "a" with three
    // newlines and "b" are joined by two. If the pages gave no text, the rest stands alone.
    md += md.empty() ? "" : "\n\n";
    md += rest;
  }
  return md;
}

void store_slide_model(const std::string& path, std::shared_ptr<const pt::PptxView> deck) {
  mem::memory().insert(slides_id(), SlidesRecord{path, std::move(deck)});
}

// Null when no deck is held or it belongs to another path. The caller shares ownership, so its
// deck survives a store_slide_model during the same frame.
std::shared_ptr<const pt::PptxView> slide_model_for(const std::string& path) {
  const SlidesRecord* r = mem::memory().find<SlidesRecord>(slides_id());
  if (!r || r->path != path || !r->deck) return nullptr;
  return r->deck;
}

void clear_slide_model() { mem::memory().remove(slides_id()); }

// Draws the held deck in a scroll area of its own, named by salt. Without a deck for the path it
// draws nothing and returns false, leaving the caller to show something else. Outline selection
// and jumps play no part here.
bool render_doc_pages(const std::string& path, const char* salt, bool scroll_both, TextureCache& textures) {
  auto deck = slide_model_for(path);
  if (!deck) return false;
  ImGui::BeginChild(salt, ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 80.f)), false,
                    scroll_both ? ImGuiWindowFlags_HorizontalScrollbar : 0);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  slide_column(path, *deck, textures, std::nullopt, std::nullopt);
  ImGui::PopStyleVar();
  ImGui::EndChild();
  return true;
}

bool preview_running_for(const PaperTurnState& s, const std::string& path) {
  return s.preview.running && s.preview.path == path;
}

void show_preview_hub(PaperTurnState& s, TextureCache& textures) {
  const std::string& selected = s.persist.selected;
  if (selected.empty() && s.persist.hub_md.empty() && !s.archive_listing) return placeholder(tr(K::add_and_select_a_folder));
  if (preview_running_for(s, selected)) {
    // Pages that have already arrived are shown while the rest is loading; until then the waiting
    // area stands in.
    if (s.pages && s.pages->path == selected && s.pages->partial) return show_page_view(s, textures);
    return pending(s);
  }
  const fs::path path(selected);
  if (pt::archive_kind_of(path)) {
    // Without a listing the load error is shown if there is one, otherwise the hint to select an
    // archive.
    if (!s.archive_listing)
      return placeholder(s.preview_error.empty() ? tr(K::select_an_archive_to_inspect) : std::string_view(s.preview_error));
    ImGui::BeginChild("paper_turn_archive_card", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 80.f)), false);
    archive_card(*s.archive_listing);
    ImGui::EndChild();
    return;
  }
  const auto format = pt::doc_format_of(path);
  // When the file is gone, both document branches are passed over and the markdown held in
  // s.persist is shown at the end, if there is any.
  const bool exists = file_is_there(s, selected);
  if (format && *format != pt::DocFormat::Pptx && exists) {
    // Laid-out pages come first, then the load error, and only then the stored markdown, so an
    // error is not hidden behind older text.
    if (s.pages && s.pages->path == selected) return show_page_view(s, textures);
    if (!s.preview_error.empty()) return placeholder(s.preview_error);
    if (!s.persist.hub_md.empty()) return markdown_hub_card(s.persist.hub_md);
    return placeholder(tr(K::add_and_select_a_folder));
  }
  if (format == pt::DocFormat::Pptx && exists) {
    std::optional<std::size_t> jump, sel;
    if (auto deck = slide_model_for(selected)) {
      if (s.outline && s.outline->path == selected) {
        sel = s.outline->index;
        // The jump is read before the flag is cleared; in the other order the slide would never be
        // scrolled to.
        if (s.outline->scroll) jump = s.outline->index;
        s.outline->scroll = false;
      }
      ImGui::BeginChild("paper_turn_pptx_slides", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 80.f)), false);
      top_for_new_document(selected);
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
      slide_column(selected, *deck, textures, jump, sel);
      ImGui::PopStyleVar();
      ImGui::EndChild();
      return;
    }
    return placeholder(s.preview_error.empty() ? tr(K::add_and_select_a_folder) : std::string_view(s.preview_error));
  }
  if (!s.persist.hub_md.empty()) return markdown_hub_card(s.persist.hub_md);
  placeholder(s.preview_error.empty() ? tr(K::add_and_select_a_folder) : std::string_view(s.preview_error));
}

void show_edit_view(PaperTurnState& s, TextureCache& textures) {
  const std::string selected = s.persist.selected;
  if (selected.empty()) return placeholder(tr(K::choose_a_document_then_edit));
  if (pt::archive_kind_of(selected)) return placeholder(tr(K::select_an_archive_to_inspect));
  if (preview_running_for(s, selected)) return pending(s);
  std::optional<std::string> md;
  std::vector<pt::PageFieldEdit> slide_edits;
  // A deck held for this path decides for the slide editor; otherwise the laid-out pages are
  // edited.
  const bool slides = slide_model_for(selected) != nullptr;
  if (slides) md = show_slide_editor(s, selected, textures, slide_edits);
  else if (s.pages && s.pages->path == selected) md = show_page_editor(s, textures);
  else return placeholder(s.preview_error.empty() ? tr(K::choose_a_document_then_edit) : std::string_view(s.preview_error));
  if (md) {
    s.persist.hub_md = std::move(*md);
    if (slides) {
      // A slide's text box edited again replaces its kept text and keeps the box's source text.
      for (auto& e : slide_edits) {
        auto& kept = s.persist.hub_edits;
        // Takes over the earliest known text before the old entry is removed. A box changed from A
        // to B and then to C keeps one entry, with A before and C as its text.
        for (const auto& k : kept)
          if (k.page == e.page && k.element == e.element) e.before = k.before;
        std::erase_if(kept, [&](const pt::PageFieldEdit& k) { return k.page == e.page && k.element == e.element; });
        kept.push_back(std::move(e));
      }
    } else if (s.pages && s.pages->path == selected) {
      // Worked out anew from the whole document, which the page editor has already replaced with
      // the edited copy, so nothing has to be merged as it is for slides.
      s.persist.hub_edits = pt::page_field_edits(*s.pages->pages);
    } else {
      s.persist.hub_edits.clear();
    }
    ++s.edit_count;
    s.dirty = true;
  }
}

// Returns whether thumbnails were drawn; false means no selection, or neither slides nor anchors
// to show.
bool show_thumbnails(PaperTurnState& s, TextureCache& textures) {
  const std::string selected = s.persist.selected;
  if (selected.empty()) return false;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  bool drew = false;
  if (auto deck = slide_model_for(selected); deck && !deck->slides.empty()) {
    const float scale = width / std::max<float>(static_cast<float>(deck->width_emu), 1.f);
    const float h = slide_height(*deck, width);
    // SIZE_MAX matches no index, so nothing is marked when the outline belongs to another
    // document.
    const std::size_t sel = (s.outline && s.outline->path == selected) ? s.outline->index : SIZE_MAX;
    for (std::size_t n = 0; n < deck->slides.size(); ++n) {
      paint::label(doc_tf(K::slide, {std::to_string(n + 1)}), kCaption, palette::kMutedText);
      const ImVec2 a = ImGui::GetCursorScreenPos();
      ImGui::PushID(static_cast<int>(n));
      const bool clicked = ImGui::InvisibleButton("##slide_thumb", ImVec2(width, h));
      ImGui::PopID();
      const ImRect r(a, ImVec2(a.x + width, a.y + h));
      if (ImGui::IsItemVisible()) draw_slide(draw, deck->slides[n], a, scale, deck->width_emu, deck->height_emu, textures);
      if (sel == n) paint::stroke_inside(draw, r, palette::kAccent, 0, 2);
      else paint::stroke_inside(draw, r, ImGui::IsItemHovered() ? palette::kAccent : palette::kStroke, 0, 1);
      // The true asks for a scroll: the next column that draws this document jumps to the slide
      // and clears the flag.
      if (clicked) s.outline = OutlineSelection{selected, n, true};
    }
    drew = true;
  } else if (s.pages && s.pages->path == selected && !s.pages->pages->anchors.empty()) {
    const auto doc = s.pages->pages;
    // All thumbnails share the height of the tallest page at this width. Pages of 600 by 800 and
    // 800 by 600 at width 120 need 160 and 90, so each box is 160 high.
    float t = 1;
    for (const auto& p : doc->pages) t = std::max(t, p.height * width / std::max(p.width, 1.f));
    const std::size_t sel = (s.outline && s.outline->path == selected) ? s.outline->index : SIZE_MAX;
    std::size_t table = 0;
    for (std::size_t i = 0; i < doc->anchors.size(); ++i) {
      const pt::PageAnchor& e = doc->anchors[i];
      // Counted before the check below, so a table whose page is not there still uses up its
      // number and later tables keep theirs.
      if (e.table) ++table;
      // An anchor may point past the pages at hand. It gets no thumbnail, but i stays the anchor's
      // own index, as the outline selection expects.
      if (e.page >= doc->pages.size()) continue;
      const std::string caption = !e.label.empty() ? e.label
                                  : e.table        ? doc_tf(K::table_197, {std::to_string(table)})
                                                   : doc_tf(K::page, {std::to_string(e.page + 1)});
      paint::label(caption, kCaption, palette::kMutedText);
      const ImVec2 a = ImGui::GetCursorScreenPos();
      ImGui::PushID(static_cast<int>(i));
      const bool clicked = ImGui::InvisibleButton("##outline_thumb", ImVec2(width, t));
      ImGui::PopID();
      const ImRect box(a, ImVec2(a.x + width, a.y + t));
      if (ImGui::IsItemVisible()) {
        const pt::DocPage& page = doc->pages[e.page];
        // Fits the page into the box both ways: 800 by 600 in 120 by 160 uses 0.15, not 0.27. A
        // page narrower than the box is centred across it and starts at its top.
        const float scale = std::min(width / std::max(page.width, 1.f), t / std::max(page.height, 1.f));
        draw->AddRectFilled(box.Min, box.Max, IM_COL32_WHITE);
        draw->PushClipRect(box.Min, box.Max, true);
        draw_page(draw, page, ImVec2(a.x + (width - page.width * scale) / 2, a.y), scale, textures, nullptr);
        draw->PopClipRect();
      }
      if (sel == i) paint::stroke_inside(draw, box, palette::kAccent, 0, 2);
      else paint::stroke_inside(draw, box, ImGui::IsItemHovered() ? palette::kAccent : palette::kStroke, 0, 1);
      if (clicked) s.outline = OutlineSelection{selected, i, true};
    }
    drew = true;
  }
  // Closes the spacing for both branches and for the case where neither ran, so no return may be
  // added between the push and here.
  ImGui::PopStyleVar();
  return drew;
}

}  // namespace wd::paper_turn_gui
