#pragma once
// The nine modules: their fixed order, stored ids, display names and icons, and the rules that
// keep the rail list sound.
#include <cstdint>
#include <string_view>
#include <vector>

namespace wd::shell {

enum class ActiveView : std::uint8_t {
  InkSlate = 0,
  FlowYard,
  TableForge,
  SqlPier,
  ApiBench,
  AgentDesk,
  FrameReel,
  PageLens,
  PaperTurn,
  Unknown = 9,  // an unknown id while reading, or no module; never stored
};
inline constexpr int kModuleCount = 9;

inline ActiveView module_at(int index) { return static_cast<ActiveView>(index); }
inline int module_index(ActiveView v) { return static_cast<int>(v); }

// Reads a stored id exactly (with the old aliases); anything else is Unknown.
ActiveView module_from_id(std::string_view id);
// The stored id ("ink_slate" ...); empty for Unknown.
std::string_view module_id(ActiveView v);
// The display name, the same in every language ("InkSlate" ...).
std::string_view module_display_name(ActiveView v);
// The module's icon as a code point of the icon font, and as UTF-8.
char32_t module_icon_codepoint(ActiveView v);
std::string_view module_icon_utf8(ActiveView v);

using ModuleList = std::vector<ActiveView>;

// Each module kept at its first occurrence, order kept.
ModuleList dedup_module_ids(const ModuleList& list);
// The distinct entries in their order (at most nine).
ModuleList visible_rail_modules(const ModuleList& list);
// dedup, or the default list when that is empty.
ModuleList normalize_nav_modules(const ModuleList& list);
// InkSlate, FlowYard, TableForge, SqlPier, ApiBench.
ModuleList default_nav_modules();

}  // namespace wd::shell
