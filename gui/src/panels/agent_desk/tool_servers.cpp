#include "panels/agent_desk/tool_servers.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <optional>

#include "agent_desk/store.hpp"
#include "lists/ids.hpp"
#include "palette.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/clipboard.hpp"
#include "wd/paint.hpp"
#include "wd/record_scope.hpp"

namespace wd::agent_desk_gui {
namespace {

using K = TextKey;

constexpr char32_t kIconTrash = 0xE18E;
constexpr char32_t kIconCopy = 0xE09E;
constexpr char32_t kServerIconCheck = 0xE06C;
constexpr char32_t kServerIconAlert = 0xE077;
constexpr ImU32 kFailed = IM_COL32(220, 120, 100, 255);

// A small text at the layout cursor, its box centred on the row's frame height.
void row_label(std::string_view text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

bool text_field(const char* id, std::string& value, std::string_view hint, float width, ImGuiInputTextFlags flags = 0) {
  ImGui::SetNextItemWidth(width);
  return ImGui::InputTextWithHint(id, std::string(hint).c_str(), &value, flags);
}

void probe_detail(const std::string& server_id, std::string_view text, ImU32 colour) {
  ImGui::PushID("agentdesk_mcp_probe_detail");
  ImGui::PushID(server_id.c_str());
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float wrap = std::max(w - ImGui::GetStyle().ScrollbarSize, 1.0f);
  const float h = std::min(paint::text_font(12)->CalcTextSizeA(12, FLT_MAX, wrap, text.data(), text.data() + text.size()).y + 4,
                           160.0f);
  ImGui::BeginChild("detail", ImVec2(w, h));
  paint::wrapped_label(text, 12, colour, wrap);
  ImGui::EndChild();
  ImGui::PopID();
  ImGui::PopID();
}

void ready_row(ToolServerRows& rows, const ad::McpServer& server, const ad::McpProbeView& view, AppLocale lang) {
  ImGui::AlignTextToFramePadding();
  paint::label(tr_fmt(lang, K::ready_tools, {std::to_string(view.tool_count)}), 12, palette::kText);
  if (view.text.empty()) return;
  ImGui::SameLine();
  bool& copied = rows.copied[server.id];
  const auto refused = rows.refused.find(server.id);
  const std::string tip = refused != rows.refused.end() ? clipboard::refused_text(refused->second)
                                                        : std::string(lookup_text(lang, copied ? K::copied_content : K::copy_content));
  ImGui::PushID(server.id.c_str());
  if (icon_button(refused != rows.refused.end() ? kServerIconAlert : copied ? kServerIconCheck : kIconCopy, tip, 22, 22)) {
    copied = clipboard::set_text(view.text);
    if (copied) rows.refused.erase(server.id);
    else rows.refused[server.id] = view.text.size();
  } else if ((copied || refused != rows.refused.end()) && !ImGui::IsItemHovered()) {
    copied = false;
    rows.refused.erase(server.id);
  }
  ImGui::PopID();
}

void probe_status(ToolServerRows& rows, const ad::McpServer& server, AppLocale lang, bool& running) {
  const std::optional<ad::McpProbeView> view = rows.probes.view(server.id);
  if (!view) return;
  if (view->running) {
    running = true;
    paint::label(lookup_text(lang, K::connecting_the_first_start_can), 12, palette::kMutedText);
  } else if (view->ok && view->tool_count > 0) {
    ready_row(rows, server, *view, lang);
    if (!view->text.empty()) probe_detail(server.id, view->text, palette::kMutedText);
  } else if (view->ok) {
    paint::label(lookup_text(lang, K::connected_but_it_published_no), 12, palette::kText);
  } else {
    std::string why = view->text;
    if (view->failure == ad::ProbeFailure::NoCommand) why = lookup_text(lang, K::fill_in_command_first);
    if (view->failure == ad::ProbeFailure::NoUrl) why = lookup_text(lang, K::fill_in_the_url_first);
    probe_detail(server.id, tr_fmt(lang, K::unavailable_1479, {why}), kFailed);
  }
}

// One server's lines; `remove` takes this row's index when its Remove button is clicked.
bool server_row(ToolServerRows& rows, ad::McpServer& server, const ad::EnvMap& env, std::size_t index,
                std::optional<std::size_t>& remove, jobs::JobRunner& runner, AppLocale lang, bool& running) {
  bool changed = false;
  ImGui::PushID(server.id.c_str());
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));

  if (text_field("##name", server.name, lookup_text(lang, K::name_1551), 120)) changed = true;
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  paint::label(server.id, 10, palette::kMutedText);
  ImGui::SameLine();
  if (ghost_button(lookup_text(lang, K::test_1475), 20)) rows.probes.test(runner, server, env);
  ImGui::SameLine();
  if (icon_button(kIconTrash, lookup_text(lang, K::remove), 22, 22)) remove = index;

  const bool http = server.transport == "http";
  row_label(lookup_text(lang, K::transport));
  ImGui::SameLine();
  if (ImGui::RadioButton(std::string(lookup_text(lang, K::stdio)).c_str(), server.transport == "stdio")) {
    server.transport = "stdio";
    changed = true;
  }
  ImGui::SameLine();
  if (ImGui::RadioButton(std::string(lookup_text(lang, K::http)).c_str(), http)) {
    server.transport = "http";
    changed = true;
  }

  row_label(lookup_text(lang, http ? K::url : K::command));
  ImGui::SameLine();
  if (text_field("##command", server.command, lookup_text(lang, http ? K::https_host_mcp : K::npx), 200)) changed = true;

  if (http) {
    row_label(lookup_text(lang, K::authorization));
    ImGui::SameLine();
    if (text_field("##token", server.token, lookup_text(lang, K::personal_access_token), 200, ImGuiInputTextFlags_Password)) {
      server.token_unopened.clear();  // a new token replaces one that did not open here
      changed = true;
    }
    paint::label(lookup_text(lang, K::sent_as_authorization_bearer_token), 11, palette::kMutedText);
  } else {
    row_label(lookup_text(lang, K::args));
    ImGui::SameLine();
    // Built from the list every frame: a trailing blank is gone in the next frame.
    std::string joined = ad::join_mcp_args(server.args);
    if (text_field("##args", joined, lookup_text(lang, K::y_ms_local_mcp), 200)) {
      server.args = ad::split_mcp_args(joined);
      changed = true;
    }
  }
  probe_status(rows, server, lang, running);

  ImGui::PopStyleVar();
  ImGui::PopID();
  return changed;
}

}  // namespace

bool show_tool_servers(ToolServerRows& rows, ad::AgentDeskStore& store, jobs::JobRunner& runner, AppLocale lang) {
  if (!store.selected_project) {
    paint::label(lookup_text(lang, K::select_a_project_to_manage_717), 12, palette::kMutedText);
    return false;
  }
  ad::AgentDeskProject* project = ad::find_project(store, *store.selected_project);
  if (!project) return false;
  // The probe gets the global and the project's variables only: no provider key.
  const ad::EnvMap env = ad::probe_env(store, project);
  // The rows carry their project's id besides their server's: a token or a command being typed
  // never reaches a server of another project, whatever their ids.
  const RecordScope scope(project->id);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  paint::wrapped_label(lookup_text(lang, K::stdio_command_is_the_program), 12, palette::kMutedText,
                       std::max(ImGui::GetContentRegionAvail().x, 1.0f));
  bool changed = false;
  if (accent_button(lookup_text(lang, K::add_mcp_server), 20)) {
    project->mcp_servers.push_back(
        ad::new_mcp_server(std::string(lookup_text(lang, K::new_server)), static_cast<std::int64_t>(lists::unique_unix_nanos())));
    changed = true;
  }
  std::optional<std::size_t> remove;
  bool running = false;
  const ImGuiStyle& style = ImGui::GetStyle();
  for (std::size_t i = 0; i < project->mcp_servers.size(); ++i) {
    // The group frame: 6 inside, the theme's rounding and border. Drawn under the row through a
    // splitter of its own (this runs inside the settings card, and cards do not nest).
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImDrawListSplitter layers;
    layers.Split(draw, 2);
    layers.SetCurrentChannel(draw, 1);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImGui::SetCursorScreenPos(ImVec2(start.x + 6, start.y + 6));
    ImGui::BeginGroup();
    if (server_row(rows, project->mcp_servers[i], env, i, remove, runner, lang, running)) changed = true;
    ImGui::EndGroup();
    const ImVec2 end(start.x + width, ImGui::GetItemRectMax().y + 6);
    layers.SetCurrentChannel(draw, 0);
    draw->AddRect(start, end, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding);
    layers.Merge(draw);
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, end.y - start.y));
  }
  if (running) request_repaint_after(0.2);
  if (remove && *remove < project->mcp_servers.size()) {
    project->mcp_servers.erase(project->mcp_servers.begin() + static_cast<std::ptrdiff_t>(*remove));
    changed = true;
  }
  ImGui::PopStyleVar();
  return changed;
}

}  // namespace wd::agent_desk_gui
