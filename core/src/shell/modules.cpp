#include "shell/modules.hpp"

#include <algorithm>

namespace wd::shell {

namespace {

struct ModuleInfo {
  std::string_view id;
  std::string_view name;
  char32_t icon;
  std::string_view icon_utf8;
};

constexpr ModuleInfo kModules[kModuleCount] = {
    {"ink_slate", "InkSlate", 0xE4F1, "\xEE\x93\xB1"},
    {"flow_yard", "FlowYard", 0xE30B, "\xEE\x8C\x8B"},
    {"table_forge", "TableForge", 0xE17D, "\xEE\x85\xBD"},
    {"sql_pier", "SqlPier", 0xE50B, "\xEE\x94\x8B"},
    {"api_bench", "ApiBench", 0xE0E8, "\xEE\x83\xA8"},
    {"agent_desk", "AgentDesk", 0xE3C6, "\xEE\x8F\x86"},
    {"frame_reel", "FrameReel", 0xE55B, "\xEE\x95\x9B"},
    {"page_lens", "PageLens", 0xE2D3, "\xEE\x8B\x93"},
    {"paper_turn", "PaperTurn", 0xE15E, "\xEE\x85\x9E"},
};

bool valid(ActiveView v) { return module_index(v) >= 0 && module_index(v) < kModuleCount; }

}  // namespace

ActiveView module_from_id(std::string_view id) {
  for (int i = 0; i < kModuleCount; ++i)
    if (kModules[i].id == id) return module_at(i);
  if (id == "agent" || id == "agentdesk_net") return ActiveView::AgentDesk;
  if (id == "database") return ActiveView::SqlPier;
  if (id == "glass_pane" || id == "reel_proxy") return ActiveView::PageLens;
  return ActiveView::Unknown;
}

std::string_view module_id(ActiveView v) { return valid(v) ? kModules[module_index(v)].id : std::string_view(); }

std::string_view module_display_name(ActiveView v) {
  return valid(v) ? kModules[module_index(v)].name : std::string_view();
}

char32_t module_icon_codepoint(ActiveView v) { return valid(v) ? kModules[module_index(v)].icon : 0; }

std::string_view module_icon_utf8(ActiveView v) {
  return valid(v) ? kModules[module_index(v)].icon_utf8 : std::string_view();
}

ModuleList dedup_module_ids(const ModuleList& list) {
  ModuleList out;
  for (auto m : list)
    if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
  return out;
}

ModuleList visible_rail_modules(const ModuleList& list) {
  auto out = dedup_module_ids(list);
  if (out.size() > static_cast<std::size_t>(kModuleCount)) out.resize(kModuleCount);
  return out;
}

ModuleList normalize_nav_modules(const ModuleList& list) {
  auto out = dedup_module_ids(list);
  return out.empty() ? default_nav_modules() : out;
}

ModuleList default_nav_modules() {
  return {ActiveView::InkSlate, ActiveView::FlowYard, ActiveView::TableForge, ActiveView::SqlPier,
          ActiveView::ApiBench};
}

}  // namespace wd::shell
