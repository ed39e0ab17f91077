/*
 * Picks the primary and secondary tab strips for a module and draws its frame with empty-state
 * bars and placeholder cards as content. The two tab functions return spans over constant tables;
 * show_module_frame puts them into a pair of PaneArgs, a switch adds the module's title and status
 * bars, and show_workspace_left_rail receives the result together with the rail. PageLens's
 * secondary tabs also depend on the stored selection of its primary strip.
 */
#include "panels/module_frames.hpp"

#include "i18n.hpp"
#include "palette.hpp"
#include "panels/pane_bars.hpp"
#include "wd/buttons.hpp"
#include "workspace/bars.hpp"

namespace wd::panels {

using shell::ActiveView;
using K = TextKey;

namespace {

// In these tables an entry pairs a tab id with its label key, and its position is the index a
// selection refers to, so reordering a table changes what a selected index means. The arrays have
// static storage, which lets spans over them be returned and captured.
constexpr PaneTab kInkPrimary[] = {{"artboard", K::k494}, {"path", K::k495}, {"preview", K::k496}};
constexpr PaneTab kInkSecondary[] = {{"outline", K::k497}, {"selection", K::k498}, {"colors", K::k499}};
constexpr PaneTab kYardPrimary[] = {{"graph", K::k508}, {"runs", K::k509}, {"monitor", K::k510}};
constexpr PaneTab kYardSecondary[] = {{"node", K::k511}, {"triggers", K::k512}, {"env", K::k445}};
constexpr PaneTab kWorksheetPrimary[] = {
    {"worksheet", K::k500}, {"schema", K::k501}, {"sample", K::k502}, {"builder", K::k503}};
constexpr PaneTab kScriptsSecondary[] = {{"scripts", K::k504}, {"export", K::k85}, {"history", K::k87}};
constexpr PaneTab kApiPrimary[] = {{"headers", K::k517}, {"body", K::k518}, {"auth", K::k519},
                                   {"query", K::k520},   {"listen", K::k521}, {"encrypt", K::k522}};
constexpr PaneTab kApiSecondary[] = {{"preview", K::k496}, {"headers", K::k517}, {"timeline", K::k523}};
constexpr PaneTab kAgentPrimary[] = {{"workspace", K::k513}, {"circuit", K::k449}, {"plan", K::k458}};
constexpr PaneTab kAgentSecondary[] = {
    {"trace", K::k514}, {"review", K::k1658}, {"rollback", K::k516}, {"document", K::k515}};
constexpr PaneTab kReelPrimary[] = {
    {"carousel", K::k327}, {"slicer", K::k328}, {"compositor", K::k329}, {"video_edit", K::k330}};
constexpr PaneTab kLensPrimary[] = {{"traffic", K::k212}, {"storage", K::k214}, {"console", K::k213},
                                    {"elements", K::k215}, {"dynamic", K::k216}};
constexpr PaneTab kLensElementTabs[] = {{"elements", K::k222}, {"css", K::k223}};
// The PageLens detail pane tests these positions by number: 1 is the response, 2 the HAR list, and
// the request takes the rest. In the element table above, 1 is the CSS.
constexpr PaneTab kLensRequestTabs[] = {{"request", K::k258}, {"response", K::k259}, {"har", K::k224}};
constexpr PaneTab kPaperPrimary[] = {{"preview", K::k171}, {"edit", K::k172}};
constexpr PaneTab kPaperSecondary[] = {{"export", K::k85}};

std::string_view text(TextKey key) { return lookup_text(current_lang(), key); }

}  // namespace

std::span<const PaneTab> primary_tabs(ActiveView module) {
  switch (module) {
    case ActiveView::FlowYard: return kYardPrimary;
    case ActiveView::TableForge:
    case ActiveView::SqlPier: return kWorksheetPrimary;
    case ActiveView::ApiBench: return kApiPrimary;
    case ActiveView::AgentDesk: return kAgentPrimary;
    case ActiveView::FrameReel: return kReelPrimary;
    case ActiveView::PageLens: return kLensPrimary;
    case ActiveView::PaperTurn: return kPaperPrimary;
    default: return kInkPrimary;
  }
}

std::span<const PaneTab> secondary_tabs(ActiveView module) {
  switch (module) {
    case ActiveView::FlowYard: return kYardSecondary;
    case ActiveView::TableForge:
    case ActiveView::SqlPier:
    case ActiveView::FrameReel: return kScriptsSecondary;
    case ActiveView::ApiBench: return kApiSecondary;
    case ActiveView::AgentDesk: return kAgentSecondary;
    case ActiveView::PageLens: {
      // The secondary strip follows the primary one: stored index 3 (elements) or 4 (dynamic)
      // gives the element and CSS tabs, while 0, 1 and 2 (traffic, storage, console) give request,
      // response and HAR.
      const std::size_t primary = stored_tab_selection("page_lens_primary");
      return (primary == 3 || primary == 4) ? std::span<const PaneTab>(kLensElementTabs)
                                            : std::span<const PaneTab>(kLensRequestTabs);
    }
    case ActiveView::PaperTurn: return kPaperSecondary;
    default: return kInkSecondary;
  }
}

void show_module_frame(ActiveView module, std::string& status, std::span<const RailTab> rail_tabs,
                       RailPanelDrawer rail_drawer) {
  (void)status;
  // A value above 8 is replaced before the id, name and tabs are looked up, so 9 is drawn wholly
  // as InkSlate.
  if (static_cast<int>(module) > 8) module = ActiveView::InkSlate;
  const std::string_view key = shell::module_id(module);
  const std::string_view name = shell::module_display_name(module);
  const AppLocale lang = current_lang();

  // Builds the content callback of a pane. Name and span are captured by value, because the
  // callback outlives this inner call. The label is looked up when the callback runs, and an index
  // past the end gives an empty caption: with one tab, index 1 fails 1 < 1.
  auto placeholder = [name](std::span<const PaneTab> tabs) {
    return [name, tabs](std::size_t selected) {
      const std::string_view caption = selected < tabs.size() ? text(tabs[selected].label) : "";
      card_frame(name, caption);
    };
  };
  PaneArgs primary;
  // The tabs are set first, since the placeholder is built from the same span and must caption the
  // tabs the strip shows.
  primary.tabs = primary_tabs(module);
  primary.content = placeholder(primary.tabs);
  PaneArgs secondary;
  secondary.tabs = secondary_tabs(module);
  secondary.content = placeholder(secondary.tabs);

  switch (module) {
    case ActiveView::InkSlate:
      primary.trailing.shown = true;
      primary.trailing.slots = 7;
      primary.title_bar = [] { bar_title(text(K::k673)); };
      primary.status_bar = [lang] {
        bar_status_text(workspace::canvas_status_text(lang, 1.0f, std::nullopt));
      };
      secondary.title_bar = [] { bar_title(text(K::k507)); };
      secondary.status_bar = [] { bar_status_text(workspace::units_text(0, 96)); };
      break;
    case ActiveView::FlowYard:
      primary.title_bar = [] { bar_title("FlowYard"); };
      primary.status_bar = [lang] {
        bar_status_text(workspace::project_workflow_text(lang, {}, "", ""));
      };
      secondary.title_bar = [] { bar_title(text(K::k507)); };
      secondary.status_bar = [] { bar_status_text(text(K::k1188), true); };
      break;
    case ActiveView::TableForge:
    // The braces scope pier: without them the later case labels would jump over its
    // initialization, which C++ rejects.
    case ActiveView::SqlPier: {
      const bool pier = module == ActiveView::SqlPier;
      primary.title_bar = [pier, lang] {
        bar_title(pier ? workspace::pier_worksheet_title(lang, "", false)
                       : workspace::forge_worksheet_title(lang, text(K::k1333), false));
      };
      primary.status_bar = [lang] {
        // The count text is made from a default-constructed result and grid, as this frame is
        // given no worksheet data.
        workspace::WorksheetResult empty;
        workspace::WorksheetGridState grid;
        bar_status_text(workspace::worksheet_count_text(lang, empty, grid));
      };
      secondary.title_bar = [] { bar_title(text(K::k1326)); };
      break;
    }
    case ActiveView::AgentDesk:
      primary.title_bar = [] { bar_title("AgentDesk"); };
      primary.status_bar = [] { bar_status_text(text(K::k1484)); };
      secondary.title_bar = [] { bar_title(text(K::k674)); };
      secondary.status_bar = [] { bar_status_text(text(K::k1657)); };
      break;
    case ActiveView::FrameReel:
      primary.trailing.shown = true;
      primary.trailing.slots = 3;
      primary.title_bar = [] { bar_title(text(K::k428)); };
      // The view from text() is turned into a std::string so that the literal can be joined to it.
      primary.status_bar = [] { bar_status_text("0 " + std::string(text(K::k447))); };
      secondary.title_bar = [] { bar_title("FrameReel"); };
      break;
    case ActiveView::PageLens:
      primary.title_bar = [] { bar_title("PageLens"); };
      primary.status_bar = [lang] {
        bar_status_text(workspace::lens_primary_status_text(lang, false, std::nullopt, 0));
      };
      secondary.title_bar = [] { bar_label(text(K::k310), 12.5f, palette::kMutedText); };
      break;
    case ActiveView::PaperTurn:
      primary.trailing.shown = true;
      primary.title_bar = [] { show_paper_turn_primary_title(); };
      secondary.title_bar = [] { bar_title(text(K::k85)); };
      break;
    // ApiBench ends here: it has its own tabs and placeholder content but keeps the bars PaneArgs
    // starts with.
    default:
      break;
  }
  // The drawer is a by-value parameter with no use after this line, so it is moved.
  const RailDescription rail{key, rail_tabs, std::move(rail_drawer)};
  show_workspace_left_rail(rail, primary, secondary);
}

}  // namespace wd::panels
