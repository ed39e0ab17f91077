// AgentDesk's panel frame: the store's first load, the turn's events merged each frame, the rail
// lists, the panes and their tabs, and the save at the end of a frame that changed the store.
#include "panels/agent_desk/panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "agent_desk/panel_files.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/agent_desk/views.hpp"
#include "panels/list_widget/items_agent_desk.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "platform/platform.hpp"
#include "runner.hpp"
#include "shell/module_registry.hpp"
#include "panels/agent_desk/code_highlight.hpp"
#include "panels/agent_desk/rollback_tab.hpp"
#include "panels/agent_desk/trace_tab.hpp"
#include "wd/buttons.hpp"
#include "wd/drops.hpp"
#include "wd/paint.hpp"

namespace wd::agent_desk_gui {

using K = TextKey;

namespace {

constexpr std::string_view kModule = "agent_desk";

constexpr panels::RailPanel kChatPanels[] = {
    {"projects", K::projects, K::no_projects_yet, K::add_a_folder_agentdesk_agents},
    {"chats", K::chats, K::no_chats_yet, K::start_a_chat_for_the},
};
constexpr panels::RailPanel kFilePanels[] = {
    {"tree", K::project_files, K::no_files, K::select_a_project_to_browse_573},
};
constexpr panels::RailTab kRailTabs[] = {
    {"chats", kChatPanels, K::chats},
    {"files", kFilePanels, K::files_447},
};
constexpr panels::PaneTab kPrimaryTabs[] = {{"workspace", K::workspace}, {"circuit", K::circuit}, {"plan", K::plan_458}};
constexpr panels::PaneTab kSecondaryTabs[] = {
    {"trace", K::trace_514}, {"review", K::review}, {"rollback", K::rollback}, {"document", K::document}};

// Stacked, the conversation takes most of the work area (its own split, not the one the other
// modules share), and the sash stops where the pane still holds its bars (134), the composer at
// its least with its gaps (94) and a list of a few messages (124): the composer's toolbar never
// leaves the pane.
constexpr panels::StackedSplit kStackedSplit{0.68f, 134 + 94 + 124};

void ensure_loaded(AgentDeskPanel& p) {
  if (p.loaded) return;
  p.loaded = true;
  const std::optional<fs::path> dir = p.data_dir ? *p.data_dir : platform::data_dir();
  if (dir) p.store_path = ad::agent_store_path_in(*dir);
  p.state = ad::load_agent_state(p.store_path);
}

void save_if_dirty(AgentDeskPanel& p) {
  if (p.state.dirty) ad::save_agent_store(p.state, p.store_path);
  ad::note_queued_save_failure(p.state, p.store_path);
  if (auto err = ad::take_save_error(p.state)) set_status(p, "AgentDesk: " + *err);
}

// Drops finished turn jobs (their results are empty: the turn reports through its channel).
void collect_turn_jobs(AgentDeskPanel& p) {
  std::erase_if(p.turn_jobs, [](jobs::Job<void>& j) {
    if (!j.finished()) return false;
    (void)j.take();
    return true;
  });
}

void show_running_indicator(const AgentDeskPanel& p) {
  const float h = 12.0f;
  if (p.ui.running) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(20, h));
    if (ImGui::IsItemVisible()) {
      ImDrawList* draw = ImGui::GetWindowDrawList();
      const ImVec2 c(at.x + 10, at.y + h / 2);
      const double t = waiting_clock();
      for (int i = 0; i < 4; ++i) {
        const float ph = static_cast<float>(std::sin(5 * t + 0.9 * i) * 0.5 + 0.5);
        const float bh = 8 * ph + 3;
        const float x = c.x - 8.75f + 5.0f * static_cast<float>(i);
        draw->AddRectFilled(ImVec2(x, c.y - bh / 2), ImVec2(x + 2.5f, c.y + bh / 2),
                            paint::at_factor(palette::kAccent, 0.85f + 0.15f * ph), 1.0f);
      }
    }
    ImGui::SameLine(0, 4);
    double secs = 0;
    if (p.ui.started_at)
      secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - *p.ui.started_at).count();
    const auto whole = static_cast<long long>(std::nearbyint(secs));
    panels::bar_label(tr_fmt(current_lang(), K::running_s, {std::to_string(whole)}), 12, palette::kMutedText);
    request_waiting_frame();
  } else {
    panels::bar_label(tr(K::idle_1484), 12, palette::kMutedText);
  }
}

}  // namespace

double waiting_clock() { return indicator_clock(kWaitingStepSeconds); }

void request_waiting_frame() { request_indicator_step(kWaitingStepSeconds); }

void set_status(AgentDeskPanel& p, std::string text) {
  p.status = std::move(text);
  p.status_changed = true;
}

static void apply_tab_effects(AgentDeskPanel& p, const TabEffects& fx) {
  if (fx.files_stale) p.files_refresh = true;
  if (fx.status) set_status(p, *fx.status);
}

std::optional<fs::path> images_folder(const AgentDeskPanel& p) {
  const std::optional<fs::path> dir = p.data_dir ? *p.data_dir : platform::data_dir();
  if (!dir) return std::nullopt;
  return *dir / "agent_desk_images";
}

void new_chat(AgentDeskPanel& p) {
  if (ad::add_chat(p.state.store, "New chat")) p.state.dirty = true;
  set_status(p, tr_prefixed(current_lang(), "AgentDesk", K::new_chat_946));
}

bool add_project_for_folder(AgentDeskPanel& p, const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  const std::size_t before = p.state.store.projects.size();
  ad::add_project_folder(p.state.store, folder);
  if (p.state.store.projects.size() == before) return false;
  ad::normalize_agent_selection(p.state.store);
  p.state.dirty = true;
  return true;
}

void send_message(AgentDeskPanel& p, shell::ModulePanelArgs& args) {
  if (p.ui.running) return;
  ad::SendInput in;
  in.composer = args.agent_text;
  in.images = std::move(p.pending_images);
  p.pending_images.clear();
  in.selection = p.files_selection;
  in.images_folder = images_folder(p);
  auto begun = ad::begin_send(p.state, p.ui, std::move(in), current_lang());
  if (auto* refused = std::get_if<ad::SendRefused>(&begun)) {
    set_status(p, refused->status);
    return;
  }
  args.agent_text.clear();
  auto& req = std::get<ad::SendRequest>(begun);
  p.turn_jobs.push_back(p.start_turn(args.jobs, std::move(req)));
  p.scroll_to_end = true;
  set_status(p, tr_prefixed(current_lang(), "AgentDesk", K::agent_running));
}

void stop_message(AgentDeskPanel& p) {
  if (!p.ui.running) return;
  set_status(p, ad::stop_turn(p.state, p.ui, current_lang()));
  p.scroll_to_end = true;
}

bool add_pasted_picture(AgentDeskPanel& p, const std::uint8_t* rgba, std::size_t bytes, std::uint32_t width,
                        std::uint32_t height) {
  if (p.pending_images.size() >= ad::kMaxPendingImages) {
    set_status(p, tr_prefixed(current_lang(), "AgentDesk", K::up_to_8_images_at));
    return false;
  }
  auto img = ad::prepare_pasted_image(rgba, bytes, width, height);
  if (!img) return false;
  img->seq = ++p.next_image_seq;
  p.pending_images.push_back(std::move(*img));
  return true;
}

void show_agent_desk(AgentDeskPanel& p, shell::ModulePanelArgs& args) {
  ensure_loaded(p);
  apply_tab_effects(p, take_rollback_restore(p.rollback_tab));
  apply_tab_effects(p, take_review_restore(p.review_tab));
  p.rollback_tab.on_screen = false;  // until this frame draws the tab
  p.rollback_tab.followed = false;   // until this frame draws the conversation
  ad::normalize_agent_selection(p.state.store);
  collect_turn_jobs(p);
  poll_provider_models(p);
  install_code_colours(args.jobs, {p.state.store.settings.code_theme, p.state.store.settings.lang_aliases});
  // Code drawn plain for want of the colouring library is said once, not only on standard error.
  if (!p.colour_problem_told)
    if (auto why = agent_desk::highlight::highlighter_problem()) {
      p.colour_problem_told = true;
      set_status(p, tr_prefixed_fmt(nullptr, kModule, K::code_is_shown_without_colours, {*why}));
    }

  p.runner = &args.jobs;
  const auto fx = ad::merge_turn_events(p.ui, p.state, ImGui::GetTime(), current_lang());
  ad::settle_stopped_answers(p.ui, p.state, p.runner);
  if (fx.files_changed) p.files_refresh = true;
  if (fx.scroll_to_end) p.scroll_to_end = true;
  if (fx.status) set_status(p, *fx.status);
  // An arriving event wakes the window (the turn's job asks for a frame with each one); between
  // events only the waiting indicators move, at their own slow pace.
  if (fx.changed) request_repaint();
  poll_paste(p, args);

  const panels::RailDescription rail{kModule, kRailTabs, [&](std::string_view tab, std::string_view section) {
                                       return show_agent_lists(p, args, tab, section);
                                     }};
  panels::PaneArgs primary;
  primary.tabs = kPrimaryTabs;
  primary.title_bar = [&] {
    panels::bar_title("AgentDesk");
    panels::bar_right_aligned([&] {
      if (ghost_button(tr(K::new_chat_640), 20)) new_chat(p);
    });
  };
  primary.content = [&](std::size_t tab) {
    if (tab == 0) show_conversation(p, args);
    if (tab == 1)
      show_circuit_pane(p.circuit_pane, ad::circuit_steps_for_chat(p.ui, p.state.store),
                        ad::turn_runs_in_selected_chat(p.ui, p.state.store), &args.textures);
    if (tab == 2) show_plan_pane(p.plan_pane, p.state, p.ui.running, &args.textures);
  };
  primary.status_bar = [&] { show_running_indicator(p); };
  primary.trailing.shown = true;
  {
    const std::string model = ad::short_model_label(p.state.store);
    // The model chip, then the Options button.
    primary.trailing.slots = std::max(1.0f, std::ceil((paint::text_width(model, 12) + 8) / 24.0f)) + 1;
    primary.trailing.draw = [&p] {
      show_model_chip(p.state.store);
      ImGui::SameLine(0, 2);
      show_options_button(p.settings, current_lang());
    };
  }
  panels::PaneArgs secondary;
  secondary.tabs = kSecondaryTabs;
  secondary.title_bar = [] { panels::bar_title(tr(K::secondary_pane)); };
  secondary.content = [&](std::size_t tab) {
    if (tab == 0) show_trace_tab(p.ui, p.state.store);
    if (tab == 1 || tab == 2) {
      const TabEffects fx =
          tab == 1 ? show_review_tab(p.review_tab, p.state.store,
                                     {p.state.store.settings.code_theme, p.state.store.settings.lang_aliases}, args.jobs)
                   : show_rollback_tab(p.rollback_tab, p.state.store, args.jobs,
                                       p.ui.running ? p.ui.turn_checkpoint : std::nullopt);
      apply_tab_effects(p, fx);
    }
    if (tab == 3) show_document_tab(p, args);
  };
  panels::show_workspace_left_rail(rail, primary, secondary, &kStackedSplit);

  show_add_project_window(p, args);
  show_provider_dialog_window(p, args.jobs);
  show_settings_window(p.settings, p.state, args.jobs, current_lang());
  if (auto pick = show_theme_picker_window(p.theme_picker_open, p.state.store.settings.code_theme, current_lang())) {
    p.state.store.settings.code_theme = *pick;
    p.state.dirty = true;
    install_code_colours(args.jobs, {p.state.store.settings.code_theme, p.state.store.settings.lang_aliases});
  }
  save_if_dirty(p);
  if (p.status_changed) {
    args.status = p.status;
    p.status_changed = false;
  }
}

void agent_desk_background(AgentDeskPanel& p, bool shown) {
  bool told = false;
  for (const TabEffects& fx : {take_rollback_restore(p.rollback_tab), take_review_restore(p.review_tab)}) {
    if (!fx.status) continue;
    apply_tab_effects(p, fx);
    told = true;
  }
  // A stopped answer gets its checkpoint shown or not: another chat shown or the module hidden
  // leave it waiting for nothing.
  if (p.loaded && !p.ui.stopped_answers.empty()) {
    if (ad::settle_stopped_answers(p.ui, p.state, p.runner)) told = true;
    if (p.state.dirty) save_if_dirty(p);
  }
  if (told) request_repaint();
  // The Rollback tab on screen follows new checkpoints with no frame drawn; a frame is asked for
  // when a listing found a change.
  if (shown && (p.rollback_tab.on_screen || p.rollback_tab.followed) && pump_rollback_listing(p.rollback_tab))
    request_repaint();
}

void flush_agent_desk(AgentDeskPanel& p) {
  if (p.loaded) commit_open_plan_edit(p.plan_pane, p.state, p.ui.running);
  if (p.ui.running && p.ui.channel) p.ui.channel->cancel.store(true);
  if (p.loaded) save_if_dirty(p);
}

}  // namespace wd::agent_desk_gui
