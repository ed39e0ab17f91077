#include "panels/workspace/module_frames.hpp"

#include "i18n.hpp"
#include "palette.hpp"
#include "panels/workspace/pane_bars.hpp"
#include "wd/buttons.hpp"
#include "workspace/bars.hpp"

namespace wd::panels {

using shell::ActiveView;
using K = TextKey;

namespace {

constexpr PaneTab kInkPrimary[] = {{"artboard", K::artboard}, {"path", K::path}, {"preview", K::preview_496}};
constexpr PaneTab kInkSecondary[] = {{"outline", K::outline_497}, {"selection", K::selection_498}, {"colors", K::colors}};
constexpr PaneTab kYardPrimary[] = {{"graph", K::graph}, {"runs", K::runs}, {"monitor", K::monitor}};
constexpr PaneTab kYardSecondary[] = {{"node", K::node}, {"triggers", K::triggers}, {"env", K::env}};
constexpr PaneTab kWorksheetPrimary[] = {
    {"worksheet", K::worksheet}, {"schema", K::schema}, {"sample", K::sample_502}, {"builder", K::builder}};
constexpr PaneTab kScriptsSecondary[] = {{"scripts", K::scripts}, {"export", K::export_text_85}, {"history", K::history}};
constexpr PaneTab kApiPrimary[] = {{"headers", K::headers}, {"body", K::body}, {"auth", K::auth},
                                   {"query", K::query},   {"listen", K::listen}, {"encrypt", K::encrypt}};
constexpr PaneTab kApiSecondary[] = {{"preview", K::preview_496}, {"headers", K::headers}, {"timeline", K::timeline}};
constexpr PaneTab kAgentPrimary[] = {{"workspace", K::workspace}, {"circuit", K::circuit}, {"plan", K::plan_458}};
constexpr PaneTab kAgentSecondary[] = {
    {"trace", K::trace_514}, {"review", K::review}, {"rollback", K::rollback}, {"document", K::document}};
constexpr PaneTab kReelPrimary[] = {
    {"carousel", K::carousel}, {"slicer", K::slicer}, {"compositor", K::compositor}, {"video_edit", K::video_edit}};
constexpr PaneTab kLensPrimary[] = {{"traffic", K::network}, {"storage", K::storage}, {"console", K::console},
                                    {"elements", K::elements}, {"dynamic", K::dynamic}};
constexpr PaneTab kLensElementTabs[] = {{"elements", K::html}, {"css", K::css}};
constexpr PaneTab kLensRequestTabs[] = {{"request", K::request}, {"response", K::response}, {"har", K::har}};
constexpr PaneTab kPaperPrimary[] = {{"preview", K::preview_171}, {"edit", K::edit_172}};
constexpr PaneTab kPaperSecondary[] = {{"export", K::export_text_85}};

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
      const std::size_t primary = stored_tab_selection("page_lens_primary");
      return (primary == 3 || primary == 4) ? std::span<const PaneTab>(kLensElementTabs)
                                            : std::span<const PaneTab>(kLensRequestTabs);
    }
    case ActiveView::PaperTurn: return kPaperSecondary;
    default: return kInkSecondary;
  }
}

void show_module_frame(ActiveView module, std::string& status, std::span<const RailTab> rail_tabs,
                       RailPanelDrawer rail_drawer, PaneBody primary_content, BarContent primary_trailing,
                       PaneBody secondary_content, BarContent primary_status, BarContent secondary_status,
                       BarContent primary_title) {
  (void)status;
  if (static_cast<int>(module) > 8) module = ActiveView::InkSlate;
  const std::string_view key = shell::module_id(module);
  const std::string_view name = shell::module_display_name(module);
  const AppLocale lang = current_lang();

  auto placeholder = [name](std::span<const PaneTab> tabs) {
    return [name, tabs](std::size_t selected) {
      const std::string_view caption = selected < tabs.size() ? text(tabs[selected].label) : "";
      card_frame(name, caption);
    };
  };
  PaneArgs primary;
  primary.tabs = primary_tabs(module);
  primary.content = primary_content ? std::move(primary_content) : placeholder(primary.tabs);
  PaneArgs secondary;
  secondary.tabs = secondary_tabs(module);
  secondary.content = secondary_content ? std::move(secondary_content) : placeholder(secondary.tabs);

  switch (module) {
    case ActiveView::InkSlate:
      primary.trailing.shown = true;
      primary.trailing.slots = 7;
      primary.title_bar = [] { bar_title(text(K::canvas)); };
      primary.status_bar = [lang] {
        bar_status_text(workspace::canvas_status_text(lang, 1.0f, std::nullopt));
      };
      secondary.title_bar = [] { bar_title(text(K::inspect)); };
      secondary.status_bar = [] { bar_status_text(workspace::units_text(0, 96, current_lang())); };
      break;
    case ActiveView::FlowYard:
      primary.title_bar = [] { bar_title("FlowYard"); };
      primary.status_bar = [lang] {
        bar_status_text(workspace::project_workflow_text(lang, {}, "", ""));
      };
      secondary.title_bar = [] { bar_title(text(K::inspect)); };
      secondary.status_bar = [] { bar_status_text(text(K::nodes_sync_async_share_split), true); };
      break;
    case ActiveView::TableForge:
    case ActiveView::SqlPier: {
      const bool pier = module == ActiveView::SqlPier;
      primary.title_bar = [pier, lang] {
        bar_title(pier ? workspace::pier_worksheet_title(lang, "", false)
                       : workspace::forge_worksheet_title(lang, text(K::no_table), false));
      };
      primary.status_bar = [lang] {
        workspace::WorksheetResult empty;
        workspace::WorksheetGridState grid;
        bar_status_text(workspace::worksheet_count_text(lang, empty, grid));
      };
      secondary.title_bar = [] { bar_title(text(K::transform)); };
      break;
    }
    case ActiveView::AgentDesk:
      primary.title_bar = [] { bar_title("AgentDesk"); };
      primary.status_bar = [] { bar_status_text(text(K::idle_1484)); };
      secondary.title_bar = [] { bar_title(text(K::secondary_pane)); };
      secondary.status_bar = [] { bar_status_text(text(K::trace_review_rollback_document)); };
      break;
    case ActiveView::FrameReel:
      primary.trailing.shown = true;
      primary.trailing.slots = 3;
      primary.title_bar = [] { bar_title(text(K::no_folder_selected)); };
      primary.status_bar = [] { bar_status_text("0 " + std::string(text(K::files_447))); };
      secondary.title_bar = [] { bar_title("FrameReel"); };
      break;
    case ActiveView::PageLens:
      primary.title_bar = [] { bar_title("PageLens"); };
      primary.status_bar = [lang] {
        bar_status_text(workspace::lens_primary_status_text(lang, false, std::nullopt, 0));
      };
      secondary.title_bar = [] { bar_label(text(K::select_a_request_to_inspect), 12.5f, palette::kMutedText); };
      break;
    case ActiveView::PaperTurn:
      primary.trailing.shown = true;
      primary.title_bar = [] { show_paper_turn_primary_title(); };
      secondary.title_bar = [] { bar_title(text(K::export_text_85)); };
      break;
    default:
      break;
  }
  if (primary_trailing) primary.trailing.draw = std::move(primary_trailing);
  if (primary_status) primary.status_bar = std::move(primary_status);
  if (secondary_status) secondary.status_bar = std::move(secondary_status);
  if (primary_title) primary.title_bar = std::move(primary_title);
  const RailDescription rail{key, rail_tabs, std::move(rail_drawer)};
  show_workspace_left_rail(rail, primary, secondary);
}

}  // namespace wd::panels
