// PageLens's secondary pane: the caption and actions of its strip, the detail bodies of the
// selected exchange, console line, storage item, element or entry, and the session's HAR runs
// (open, export, delete). A response body is pretty-printed once per exchange, on a job.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "api_bench/response.hpp"
#include "common/json.hpp"
#include "font_atlas.hpp"
#include "fonts.hpp"
#include "i18n.hpp"
#include "page_lens/classify.hpp"
#include "page_lens/run_files.hpp"
#include "page_lens/url_parts.hpp"
#include "palette.hpp"
#include "panels/page_lens/panel.hpp"
#include "panels/workspace/dialog_helpers.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/clipboard.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd::page_lens_gui {

using K = TextKey;

namespace {

// Falls back to the ordinary text font when family_font returns null for the monospace family.
ImFont* mono(float size) {
  ImFont* f = fonts::family_font(fonts::kMonospace, size);
  return f ? f : paint::text_font(size);
}

// Draws through TextUnformatted with explicit begin and end, so the view needs no terminating zero
// and a percent sign in captured data stays plain text. With wrap false, long lines run on and the
// scroll area's horizontal bar reaches them; request and response bodies are drawn that way.
void mono_text(std::string_view text, ImU32 colour, bool wrap = true) {
  ImGui::PushFont(mono(12.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
  // A wrap position of 0 means the right edge of the content region; the pop below tests the same
  // flag to keep ImGui's stack balanced.
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// The width is kept at 1 or more, so a pane squeezed to nothing still gives wrapped_label a
// positive width.
void prop_text(std::string_view text, ImU32 colour) {
  paint::wrapped_label(text, 12.5f, colour, std::max(ImGui::GetContentRegionAvail().x, 1.0f));
}

void placeholder(TextKey key) { prop_text(tr(key), palette::kMutedText); }

void show_pair_lines(const pl::NamedPairs& pairs) {
  // An empty list is drawn as a single em dash, so it reads as empty rather than as a missing
  // section.
  if (pairs.empty()) {
    paint::label("\xe2\x80\x94", 12.0f, palette::kMutedText);
    return;
  }
  for (const auto& [n, v] : pairs) mono_text(n + ": " + v, palette::kText);
}

// A body in a scroll area of its own, at most the pane's remaining height and at least 24.
template <class F>
void scrolled(const char* id, const F& body) {
  // ImGui reads a child height of 0 or less as relative to the space left, so the floor of 24 also
  // keeps a full pane from changing the meaning of the value: -6 left gives 24, 300 left gives
  // 300.
  const float h = std::max(ImGui::GetContentRegionAvail().y, 24.0f);
  if (ImGui::BeginChild(id, ImVec2(0, h), false, ImGuiWindowFlags_HorizontalScrollbar)) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    body();
    ImGui::PopStyleVar();
  }
  // EndChild is due even when BeginChild returned false; only the style push and pop depend on the
  // result.
  ImGui::EndChild();
}

// Finds the selected row by its id on each call instead of keeping a pointer. Null means either no
// selection or an id that is not among the rows, and callers treat both as nothing selected. The
// result points into the row list, so it must not be held across a change to that list; the three
// lookups below work alike.
const pl::TrafficRow* selected_exchange(const LensState& s) {
  if (!s.ui.selected_traffic) return nullptr;
  for (const auto& r : *s.rows.traffic)
    if (r.id == *s.ui.selected_traffic) return &r;
  return nullptr;
}
// Console lines are matched by seq, where the other lists use id.
const pl::ConsoleLine* selected_console(const LensState& s) {
  if (!s.ui.selected_console) return nullptr;
  for (const auto& r : *s.rows.console)
    if (r.seq == *s.ui.selected_console) return &r;
  return nullptr;
}
const pl::StorageItem* selected_storage(const LensState& s) {
  if (!s.ui.selected_storage) return nullptr;
  for (const auto& r : *s.rows.storage)
    if (r.id == *s.ui.selected_storage) return &r;
  return nullptr;
}
const pl::DynamicNode* selected_dynamic(const LensState& s) {
  if (!s.ui.selected_dynamic) return nullptr;
  for (const auto& r : *s.rows.dynamic)
    if (r.id == *s.ui.selected_dynamic) return &r;
  return nullptr;
}

// The element detail: the selected node, completed by the picked element that names it, or the
// picked element alone.
std::optional<pl::DomNode> element_detail(const LensState& s) {
  const pl::DomNode* n = nullptr;
  if (s.ui.selected_element && s.rows.snap->root) n = pl::find_dom_node(*s.rows.snap->root, *s.ui.selected_element);
  const auto& picked = s.ui.picked;
  if (n) {
    pl::DomNode d = *n;
    // The pick is merged only when its selector equals the node's. Its HTML and CSS win whenever
    // they are present, while text, attributes and tag only fill gaps: a node with tag div and
    // empty text keeps div and takes the pick's text.
    if (picked && d.sel == picked->selector) {
      if (!picked->html.empty()) d.html = picked->html;
      if (!picked->css.empty()) d.css = picked->css;
      if (d.text.empty()) d.text = picked->text;
      if (d.attrs.empty()) d.attrs = picked->attrs;
      if (d.tag.empty()) d.tag = picked->tag;
    }
    // d is a copy of the node with its subtree; the detail shows one element, so the children are
    // dropped.
    d.kids.clear();
    return d;
  }
  // The pick stands alone only when no element is selected. A selection that is not found in the
  // snapshot yields nothing, even with a pick at hand.
  if (!s.ui.selected_element && picked && !picked->selector.empty()) return pl::node_from_pick(*picked);
  return std::nullopt;
}

// Identifies a body by id, URL, length, the first 64 bytes and, for longer bodies, the last 64,
// which avoids keeping a second full copy to compare. With 100 bytes the parts cover 0 to 63 and
// 36 to 99; with 64 or fewer the first part is already the whole. resp_body must be set.
std::string pretty_key(const pl::TrafficRow& r) {
  const std::string& b = *r.resp_body;
  return std::to_string(r.id) + "|" + r.url + "|" + std::to_string(b.size()) + "|" + b.substr(0, 64) + "|" +
         (b.size() > 64 ? b.substr(b.size() - 64) : std::string());
}

// The body of a response as shown: pretty JSON made on a job, the body itself meanwhile.
std::string_view shown_body(LensState& s, const pl::TrafficRow& r) {
  const std::string key = pretty_key(r);
  PrettyBody& p = s.pretty;
  // Storing the key before the job starts makes later frames with the same body skip this branch,
  // so the formatting is not started again on every frame.
  if (p.key != key) {
    p.key = key;
    p.text.reset();
    // The job owns copies of the MIME type and body, so it does not depend on the row while it
    // runs. A body that is not JSON or fails to parse comes back unchanged.
    p.job = s.runner->start("page_lens_pretty_body", [mime = r.mime, body = *r.resp_body](jobs::JobContext&) {
      auto pretty = pretty_json_body(mime, body);
      return pretty ? std::move(*pretty) : body;
    });
  }
  if (!p.text && p.job.valid()) {
    // Once a result is taken, the text is stored and the job dropped, which ends the polling. A
    // job that finished without a value leaves the raw body as the text, so it is not tried again
    // for this key.
    if (auto done = p.job.take()) {
      if (*done) p.text = std::move(**done);
      else p.text = *r.resp_body;
      p.job = {};
    } else {
      // While the job is unfinished another frame is asked for in 30 ms, so the formatted text can
      // appear without any input from the user.
      request_repaint_after(std::chrono::milliseconds(30));
    }
  }
  // The view points into s.pretty or into the row's own body, so it must be used before either
  // changes.
  return p.text ? std::string_view(*p.text) : std::string_view(*r.resp_body);
}

void request_detail(const pl::TrafficRow& r) {
  scrolled("page_lens_request_detail", [&] {
    mono_text(r.method + "  " + r.url, palette::kText);
    show_pair_lines(r.req_headers);
    if (r.req_body) mono_text(*r.req_body, palette::kText, false);
  });
}

void response_detail(LensState& s, const pl::TrafficRow& r) {
  scrolled("page_lens_response_detail", [&] {
    prop_text(std::to_string(r.status) + " \xc2\xb7 " + r.mime + " \xc2\xb7 " + size_text(r.size), palette::kMutedText);
    // An exchange that broke after its header reached the browser (a body cut short, a server
    // that stopped sending) keeps the server's status: the reason is said here. One the proxy
    // answered itself has the reason as its body already.
    const bool media = pl::is_media_resource(r.mime, r.url);
    // Text is shown only for a body that is present, not media and not marked base64. The same
    // flag is what lets the code below dereference resp_body.
    const bool body_shown = !media && r.resp_body && !r.base64;
    if (r.error) {
      const std::string reason = "PageLens: " + *r.error;
      // With the error "timeout" the line is "PageLens: timeout"; if the shown body is exactly
      // that, it is not repeated.
      if (!body_shown || *r.resp_body != reason) prop_text(reason, palette::kError);
    }
    // A server whose certificate failed: its reason is the body below; it can be trusted for
    // this capture alone, then the page is loaded again.
    if (r.untrusted_host && s.running) {
      if (ghost_button(tr_fmt(current_lang(), K::trust_for_this_capture, {*r.untrusted_host}) + "##trust_host", 20)) {
        s.engine->trust_host(*r.untrusted_host);
        set_status(s, tr_prefixed_fmt(nullptr, "PageLens", K::is_trusted_until_this_capture, {*r.untrusted_host}));
      }
    }
    show_pair_lines(r.resp_headers);
    if (media) {
      mono_text(r.url, palette::kText);
    } else if (!body_shown) {
      // A note made for this exchange comes first; the general text about an omitted binary body
      // is the fallback.
      const auto note = exchange_body_note(r);
      prop_text(note ? *note : std::string(tr(K::binary_body_omitted_url_can)), palette::kMutedText);
    } else {
      mono_text(shown_body(s, r), palette::kText, false);
    }
  });
}

void console_detail(const pl::ConsoleLine& l) {
  scrolled("page_lens_console_detail", [&] {
    // A level outside these four, such as "log", is drawn in the plain text colour.
    const ImU32 c = l.level == "warn"    ? palette::kWarning
                    : l.level == "info"  ? palette::kAccent
                    : l.level == "error" ? palette::kError
                    : l.level == "debug" ? palette::kMutedText
                                         : palette::kText;
    prop_text(l.level, c);
    if (!l.href.empty()) mono_text(l.href, palette::kMutedText);
    if (!l.time.empty()) prop_text(l.time, palette::kMutedText);
    mono_text(l.msg, palette::kText);
  });
}

void storage_detail(const pl::StorageItem& i) {
  scrolled("page_lens_storage_detail", [&] {
    if (i.kind == pl::StorageKind::Session) prop_text("sessionStorage", palette::kWarning);
    else if (i.kind == pl::StorageKind::Local) prop_text("localStorage", palette::kAccent);
    else prop_text("Cookie", palette::kMutedText);
    if (!i.origin.empty()) mono_text(i.origin, palette::kMutedText);
    mono_text(i.key, palette::kText);
    if (i.http_only) prop_text("HttpOnly", palette::kMutedText);
    mono_text(i.value, palette::kText);
  });
}

void markup_detail(const char* id, bool gone, const std::string& href, const std::string& html, const std::string& tag,
                   const pl::NamedPairs& attrs, const std::string& text) {
  scrolled(id, [&] {
    if (gone) prop_text(tr(K::gone), palette::kMutedText);
    if (!href.empty()) mono_text(href, palette::kMutedText);
    // Captured HTML replaces the rest when there is some; otherwise the element is put together
    // from its opening tag, attribute pairs and text. The return leaves only the lambda, so
    // scrolled still pops its style and closes its child.
    if (!html.empty()) {
      mono_text(html, palette::kText);
      return;
    }
    mono_text(pl::opening_tag_text(tag, attrs), palette::kText);
    if (!attrs.empty()) show_pair_lines(attrs);
    if (!text.empty()) mono_text(text, palette::kText);
  });
}

// Null and empty differ: null means there is no element to show, an empty list means there is one
// but it carries no CSS.
void css_detail(const pl::NamedPairs* css) {
  if (!css) return placeholder(K::select_an_element_to_see);
  if (css->empty()) return placeholder(K::no_css_captured);
  scrolled("page_lens_css_detail", [&] { show_pair_lines(*css); });
}

void har_runs(LensState& s, dialogs::DialogService& dialogs) {
  if (!s.ui.selected_session) return card_frame(tr(K::har), tr(K::select_a_session_first));
  const pl::ProxySession* session = pl::find_session(s.store.materials, *s.ui.selected_session);
  if (!session || session->runs.empty()) return card_frame(tr(K::har), tr(K::this_session_has_no_har));
  // The loop works on a copy of the runs, so its references do not depend on the session's own
  // list while the rows are drawn.
  const std::vector<pl::HarRun> runs = session->runs;
  const bool busy = s.running || s.starting || s.ui.capturing;
  // Clicks are noted here and handled after EndChild, so the selection does not change halfway
  // through the rows and ImGui's stacks are closed by then.
  std::optional<std::string> export_req, delete_req, select_req;
  const float h = std::max(ImGui::GetContentRegionAvail().y, 24.0f);
  if (ImGui::BeginChild("page_lens_har_runs", ImVec2(0, h), false)) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 2));
    std::optional<std::string> prev_day;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Goes from the last run to the first. The test reads k before decrementing it, so three runs
    // give 2, 1, 0 and the loop ends without using a wrapped index.
    for (std::size_t k = runs.size(); k-- > 0;) {
      const pl::HarRun& run = runs[k];
      const bool today = pl::run_is_today(run);
      const auto day = pl::run_day_text(run);
      // A heading is drawn where the day differs from that of the row above, but not for today.
      // Rows dated today, Monday, Monday, Sunday get headings before the second and the fourth.
      if (!today && day && day != prev_day) {
        const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(w, 20));
        paint::text_left_centred(draw, p.x + 8, p.y + 10, palette::kWarning, *day, 12.0f);
      }
      prev_day = day;
      // Scoping by run id keeps ##export, ##delete and ##run_row distinct from row to row.
      ImGui::PushID(run.id.c_str());
      const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
      const ImVec2 p = ImGui::GetCursorScreenPos();
      const ImRect row(p, ImVec2(p.x + w, p.y + 24));
      // While busy, no row is marked as selected and row clicks are ignored further down; Export
      // and Delete still respond.
      const bool selected = !busy && s.ui.selected_run == run.id;
      const bool hovered = ImGui::IsMouseHoveringRect(row.Min, row.Max) && ImGui::IsWindowHovered();
      if (selected) draw->AddRectFilled(row.Min, row.Max, palette::kSelectedRow, 8.0f);
      else if (hovered) draw->AddRectFilled(row.Min, row.Max, palette::with_alpha(palette::kSelectedRow, 140), 8.0f);
      if (selected) draw->AddRect(row.Min, row.Max, palette::kStroke, 8.0f, 0, 1.0f);
      // Buttons from the right edge: Delete, then Export.
      const auto ghost = ghost_button_class(20);
      const std::string del = std::string(tr(K::delete_text_696));
      const std::string exp = std::string(tr(K::export_text_85));
      const float del_w = paint::text_width(del, ghost.text_size) + 2 * ghost.padding;
      const float exp_w = paint::text_width(exp, ghost.text_size) + 2 * ghost.padding;
      // Laid out from the right with gaps of 8: for a right edge at 400 and widths of 50 and 60,
      // Delete starts at 342 and Export at 274.
      const float del_x = row.Max.x - 8 - del_w;
      const float exp_x = del_x - 8 - exp_w;
      ImGui::SetCursorScreenPos(ImVec2(exp_x, p.y + 2));
      const bool exp_clicked = ghost_button(exp + "##export", 20);
      // IsItemHovered refers to the last item, so each button is asked directly after it is drawn.
      const bool over_button = ImGui::IsItemHovered();
      ImGui::SetCursorScreenPos(ImVec2(del_x, p.y + 2));
      const bool del_clicked = ghost_button(del + "##delete", 20);
      const bool over_del = ImGui::IsItemHovered();
      ImGui::SetCursorScreenPos(p);
      ImGui::SetItemAllowOverlap();
      // The cursor is back at the row's start, and the click area ends 8 before Export, so
      // pressing a button does not select the run as well. With the row at 0 and Export at 274 it
      // is 266 wide. Its height of 24 moves the layout on to the next row.
      const bool row_clicked = ImGui::InvisibleButton("##run_row", ImVec2(std::max(exp_x - p.x - 8, 1.0f), 24));
      const std::string label = pl::run_label(run);
      const float label_w = std::max(exp_x - 8 - (p.x + 8) - 8, 8.0f);
      std::string shown = label;
      // The label starts 8 in and stops 16 short of Export, which leaves 250 in the same example.
      // Only a label measured wider than that is cut.
      if (paint::text_width(shown, 12.5f) > label_w) shown = truncate_for_display(label, 24);
      paint::text_left_centred(draw, p.x + 8, p.y + 12, today ? palette::kText : palette::kWarning, shown, 12.5f);
      if (hovered && !over_button && !over_del) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (exp_clicked) export_req = run.id;
      if (del_clicked) delete_req = run.id;
      if (row_clicked && !busy) select_req = run.id;
      ImGui::PopID();
    }
    ImGui::PopStyleVar();
  }
  ImGui::EndChild();
  if (export_req) start_har_export(s, *export_req, dialogs);
  if (select_req) select_run(s, *select_req);
  // Nothing is deleted here; the request waits in run_removal until show_run_removal_confirm has
  // an answer.
  if (delete_req) s.run_removal = LensState::RunRemoval{session->id, *delete_req};
}

}  // namespace

// Returns nothing when the body does not look like JSON or fails to parse, and the caller then
// shows it as it came. A content type containing json in any letter case, such as
// application/problem+json, is enough by itself. Otherwise the first character after white space
// must open an object or array, so text/plain with " [1]" is tried and a bare 12 is not.
std::optional<std::string> pretty_json_body(std::string_view content_type, std::string_view body) {
  bool looks = pl::ascii_lower(content_type).find("json") != std::string::npos;
  if (!looks) {
    // Leading white space, Unicode's included, is skipped before the first character.
    std::size_t i = 0;
    while (i < body.size()) {
      // i is below the size here and substr clamps at the end, so a sequence cut short by the end
      // of the body compares unequal instead of reading past it.
      const unsigned char c = static_cast<unsigned char>(body[i]);
      if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
        ++i;
      } else if (body.substr(i, 2) == "\xc2\xa0" || body.substr(i, 2) == "\xc2\x85") {
        i += 2;
      } else if (body.substr(i, 3) == "\xe3\x80\x80" || body.substr(i, 3) == "\xe2\x80\xa8" ||
                 body.substr(i, 3) == "\xe2\x80\xa9" || body.substr(i, 3) == "\xe1\x9a\x80" ||
                 body.substr(i, 3) == "\xe2\x80\xaf" || body.substr(i, 3) == "\xe2\x81\x9f" ||
                 (body.substr(i, 2) == "\xe2\x80" && i + 2 < body.size() &&
                  static_cast<unsigned char>(body[i + 2]) >= 0x80 && static_cast<unsigned char>(body[i + 2]) <= 0x8a)) {
        // These code points all take three bytes in UTF-8; the last test covers U+2000 to U+200A,
        // whose third byte runs from 0x80 to 0x8a.
        i += 3;
      } else {
        break;
      }
    }
    looks = i < body.size() && (body[i] == '{' || body[i] == '[');
  }
  if (!looks) return std::nullopt;
  auto parsed = json::parse_lenient(body, json::kTypedDepth);
  if (!parsed) return std::nullopt;
  return json::to_pretty(*parsed);
}

std::string exchange_caption(const pl::TrafficRow& r) {
  static const std::pair<int, const char*> kReasons[] = {
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"}, {206, "Partial Content"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {409, "Conflict"}, {410, "Gone"},
      {429, "Too Many Requests"}, {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  // The parts are joined by a middle dot. Status 404 starts the caption with "404 Not Found",
  // while 418 is not in the table and stays a bare number. A negative size leaves the size part
  // out; 0 is shown.
  std::string out = std::to_string(r.status);
  for (const auto& [code, reason] : kReasons)
    if (code == r.status) out += std::string(" ") + reason;
  out += " \xc2\xb7 " + duration_text(r.time_ms);
  if (r.size >= 0) out += " \xc2\xb7 " + size_text(r.size);
  return out;
}

std::string dynamic_entry_caption(const pl::DynamicNode& entry) {
  // The label is cut before the gone mark is added, so this cut cannot remove the mark.
  std::string out = truncate_for_display(pl::node_label(entry.tag, entry.attrs), 48);
  if (entry.gone) out += " \xc2\xb7 " + std::string(tr(K::gone));
  return out;
}

// The other selections name rows of the run shown before, so they are dropped together with
// run_view; otherwise an equal id in the new run could appear selected.
void select_run(LensState& s, const std::string& run_id) {
  s.ui.selected_run = run_id;
  s.ui.selected_traffic.reset();
  s.ui.selected_storage.reset();
  s.ui.selected_element.reset();
  s.ui.selected_dynamic.reset();
  reset_run_view(s.run_view);
}

// Deletes without asking, so the confirmation has to come first. If the session is not found the
// store is left alone, but a selection of this run is still cleared.
void delete_run_request(LensState& s, const std::string& run_id) {
  pl::ProxySession* session = s.ui.selected_session ? pl::find_session(s.store.materials, *s.ui.selected_session) : nullptr;
  if (session) {
    pl::delete_run(*session, run_id);
    s.store_dirty = true;
  }
  if (s.ui.selected_run == run_id) {
    // The last remaining run takes over, which har_runs lists at the top: with runs A, B, C,
    // deleting a selected C selects B. Deleting a run that is not selected leaves the view as it
    // is.
    s.ui.selected_run = session && !session->runs.empty() ? std::optional<std::string>(session->runs.back().id) : std::nullopt;
    s.ui.selected_traffic.reset();
    s.ui.selected_storage.reset();
    s.ui.selected_element.reset();
    s.ui.selected_dynamic.reset();
    reset_run_view(s.run_view);
  }
}

// Unlike delete_run_request, this clears the selection whatever it was, as no run is left to fall
// back on.
void clear_har_runs(LensState& s) {
  pl::ProxySession* session = s.ui.selected_session ? pl::find_session(s.store.materials, *s.ui.selected_session) : nullptr;
  if (!session) return;
  pl::clear_session_runs(*session);
  s.store_dirty = true;
  s.ui.selected_run.reset();
  s.ui.selected_traffic.reset();
  s.ui.selected_storage.reset();
  s.ui.selected_element.reset();
  s.ui.selected_dynamic.reset();
  reset_run_view(s.run_view);
  set_status(s, tr_prefixed(nullptr, "PageLens", K::har_records_cleared));
}

// Handles the pending request, if there is one. A request with a run id concerns that run; one
// without concerns all runs of the session.
void show_run_removal_confirm(LensState& s) {
  if (!s.run_removal) return;
  // This is a copy because run_removal is reset before the deletion reads the ids.
  const LensState::RunRemoval removal = *s.run_removal;
  const pl::ProxySession* session = pl::find_session(s.store.materials, removal.session_id);
  const pl::HarRun* run = nullptr;
  if (session && removal.run_id)
    for (const auto& r : session->runs)
      if (r.id == *removal.run_id) run = &r;
  // The session or the run went meanwhile, or another session is on show: nothing to ask.
  if (!session || session->runs.empty() || (removal.run_id && !run) || s.ui.selected_session != removal.session_id) {
    s.run_removal.reset();
    return;
  }
  const std::string question =
      run ? tr_fmt(current_lang(), K::delete_the_har_run, {pl::run_label(*run)})
          : tr_fmt(current_lang(), K::delete_all_har_runs_of, {std::to_string(session->runs.size())});
  const auto answer = panels::show_confirm_window("page_lens_remove_runs", tr(run ? K::delete_text_696 : K::clear_har),
                                                  question, tr(K::delete_text_696));
  // None is no answer yet, so the request stays for the next call. Any other answer ends it, and
  // only Confirmed deletes.
  if (answer == panels::ConfirmAnswer::None) return;
  s.run_removal.reset();
  if (answer != panels::ConfirmAnswer::Confirmed) return;
  if (removal.run_id) delete_run_request(s, *removal.run_id);
  else clear_har_runs(s);
}

void start_har_export(LensState& s, const std::string& run_id, dialogs::DialogService& dialogs) {
  // One export at a time: while a dialog is pending or a write is running, a further request does
  // nothing.
  if (!s.ui.selected_session || s.har_export || s.export_write.running()) return;
  const pl::ProxySession* session = pl::find_session(s.store.materials, *s.ui.selected_session);
  if (!session) return;
  const pl::HarRun* run = nullptr;
  for (const auto& r : session->runs)
    if (r.id == run_id) {
      run = &r;
      break;
    }
  if (!run) return;
  auto path = pl::run_har_path(session->id, run->id);
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing, so having no
  // path and having no regular file there end in the same status message.
  if (!path || !std::filesystem::is_regular_file(*path, ec)) {
    set_status(s, tr_prefixed(nullptr, "PageLens", K::nothing_to_export));
    return;
  }
  // The source is remembered beside the pending dialog, since the target is not known until the
  // user answers; no HAR is written here.
  s.har_export_source = *path;
  dialogs::DialogRequest req;
  req.kind = dialogs::DialogKind::Save;
  req.filters = {dialogs::FileFilter{"HAR", {"har", "json"}}};
  req.file_name = pl::run_export_file_name(*run);
  req.confirm_overwrite = true;
  s.har_export = dialogs.open(req);
}

// Draws the strip's caption and then its right-hand actions. secondary matters only for Traffic,
// where 2 is the HAR list.
void show_detail_title(LensState& s, LensTab tab, std::size_t secondary) {
  std::string caption;
  ImU32 colour = palette::kText;
  switch (tab) {
    case LensTab::Console:
      if (const auto* l = selected_console(s)) caption = truncate_for_display(l->msg, 64);
      else caption = tr(K::select_a_log_line_to);
      break;
    case LensTab::Storage:
      if (const auto* i = selected_storage(s)) {
        const char* word = i->kind == pl::StorageKind::Local ? "localStorage" : i->kind == pl::StorageKind::Session ? "sessionStorage" : "Cookie";
        caption = truncate_for_display(std::string(word) + "  " + i->origin + "  " + i->key, 64);
        colour = i->kind == pl::StorageKind::Local ? palette::kAccent : i->kind == pl::StorageKind::Session ? palette::kWarning : palette::kMutedText;
      } else {
        caption = tr(K::select_an_item_to_see);
        colour = palette::kMutedText;
      }
      break;
    case LensTab::Elements:
      if (auto d = element_detail(s)) caption = truncate_for_display(pl::node_label(d->tag, d->attrs), 64);
      else caption = tr(K::select_or_pick_an_element);
      break;
    case LensTab::Dynamic:
      if (const auto* d = selected_dynamic(s)) {
        caption = dynamic_entry_caption(*d);
        if (d->gone) colour = palette::kMutedText;
      } else {
        caption = tr(K::select_an_entry_to_see);
      }
      break;
    case LensTab::Traffic:
      if (secondary == 2) {
        auto label = shown_run_label(s.ui.capturing, s.ui, s.store);
        caption = label ? *label : std::string(tr(K::this_session_has_no_har));
      } else if (const auto* r = selected_exchange(s)) {
        caption = exchange_caption(*r);
        colour = r->status >= 200 && r->status <= 299   ? palette::kAccent
                 : r->status >= 400 && r->status <= 499 ? palette::kWarning
                 : r->status >= 500 && r->status <= 599 ? palette::kError
                                                        : palette::kMutedText;
      } else {
        caption = tr(K::select_a_request_to_inspect);
        colour = palette::kMutedText;
      }
      break;
  }
  // The caption is fitted around the width of the right-hand group plus a gap of 8, so a long
  // message does not run under the buttons.
  panels::bar_label_fitted(caption, 13.0f, colour, panels::bar_right_width() + 8.0f);
  panels::bar_right_aligned([&] {
    bool has = false;
    switch (tab) {
      case LensTab::Traffic: has = !s.rows.traffic->empty(); break;
      case LensTab::Storage: has = !s.rows.storage->empty(); break;
      case LensTab::Console: has = !s.rows.console->empty(); break;
      case LensTab::Elements: has = s.rows.snap->root.has_value(); break;
      case LensTab::Dynamic: has = !s.rows.dynamic->empty(); break;
    }
    if (icon_text_button(std::nullopt, std::string(tr(K::clear_log)) + "##clear_log", has)) clear_tab_log(s, tab);
    if (tab != LensTab::Traffic) return;
    if (secondary == 2) {
      const pl::ProxySession* session =
          s.ui.selected_session ? pl::find_session(s.store.materials, *s.ui.selected_session) : nullptr;
      ImGui::SameLine();
      // The button is enabled only for a session with runs, and that condition is what makes
      // session->id valid on a click. Leaving out the run id asks for all runs to be removed.
      if (icon_text_button(std::nullopt, std::string(tr(K::clear_har)) + "##clear_har", session && !session->runs.empty()))
        s.run_removal = LensState::RunRemoval{session->id, std::nullopt};
      return;
    }
    // The row is looked up again after clear_tab_log has had its chance to run, rather than
    // carried over from the caption.
    const pl::TrafficRow* r = selected_exchange(s);
    if (!r) return;
    const bool media = pl::is_media_resource(r->mime, r->url);
    // Media takes precedence: a row that would count as both is saved as media.
    const bool source = !media && pl::is_source_file(*r);
    if (media || source) {
      ImGui::SameLine();
      const TextKey key = media ? K::save_multimedia : K::save_source;
      if (icon_text_button(std::nullopt, std::string(tr(key)) + "##save_download")) {
        // append_downloads is given s.status, so status_changed is set whatever it returns;
        // store_dirty is set only when it returns true.
        if (pl::append_downloads(s.store, current_lang(), s.status, media ? pl::DownloadKind::Media : pl::DownloadKind::Source,
                                 {*r}))
          s.store_dirty = true;
        s.status_changed = true;
      }
    }
    ImGui::SameLine();
    if (icon_text_button(std::nullopt, std::string(tr(K::copy_url)) + "##copy_url")) {
      set_status(s, clipboard::set_text(r->url) ? tr_prefixed(nullptr, "PageLens", K::url_copied)
                                                : "PageLens: " + clipboard::refused_text(r->url.size()));
    }
  });
}

// Draws the body that goes with show_detail_title, using the same lookups so that caption and body
// agree. Console and Storage ignore secondary. For Elements and Dynamic 1 is the CSS; for Traffic
// 1 is the response and 2 the HAR runs; other values take the first tab's body.
void show_detail_pane(LensState& s, LensTab tab, std::size_t secondary, dialogs::DialogService& dialogs) {
  switch (tab) {
    case LensTab::Console:
      if (const auto* l = selected_console(s)) console_detail(*l);
      else placeholder(K::select_a_log_line_to);
      break;
    case LensTab::Storage:
      if (const auto* i = selected_storage(s)) storage_detail(*i);
      else placeholder(K::select_an_item_to_see);
      break;
    case LensTab::Elements: {
      // d is held for the whole case because css_detail receives a pointer into it.
      const auto d = element_detail(s);
      if (secondary == 1) css_detail(d ? &d->css : nullptr);
      else if (d) markup_detail("page_lens_element_html", false, s.rows.snap->href, d->html, d->tag, d->attrs, d->text);
      else placeholder(K::select_or_pick_an_element);
      break;
    }
    case LensTab::Dynamic: {
      const auto* d = selected_dynamic(s);
      if (secondary == 1) css_detail(d ? &d->css : nullptr);
      else if (d) markup_detail("page_lens_dynamic_html", d->gone, d->href, d->html, d->tag, d->attrs, d->text);
      else placeholder(K::select_an_entry_to_see);
      break;
    }
    case LensTab::Traffic: {
      if (secondary == 2) {
        // The runs belong to the session, so they are listed without needing a selected exchange.
        har_runs(s, dialogs);
        break;
      }
      const auto* r = selected_exchange(s);
      if (!r) placeholder(K::select_a_request_to_inspect);
      else if (secondary == 1) response_detail(s, *r);
      else request_detail(*r);
      break;
    }
  }
}

}  // namespace wd::page_lens_gui
