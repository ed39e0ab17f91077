#pragma once
// How an item type answers the list widget: its id and name, its constructors, and what its row
// shows besides the name. Each item type specialises `ListItemTraits<T>`, usually by deriving
// from `BasicItemTraits` and giving `create`, `duplicate` and `look`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wd::lists {

// Icon-font code points of the list rows.
namespace glyph {
inline constexpr char32_t kPlus = 0xE13D;
inline constexpr char32_t kPlugZap = 0xE45C;
inline constexpr char32_t kDatabaseSearch = 0xE6B1;
inline constexpr char32_t kCheckCircle = 0xE226;
inline constexpr char32_t kCheck = 0xE06C;
inline constexpr char32_t kAlertCircle = 0xE077;
inline constexpr char32_t kFolder = 0xE0D7;
inline constexpr char32_t kGlobe = 0xE0E8;
inline constexpr char32_t kTable = 0xE17D;
inline constexpr char32_t kTable2 = 0xE2F9;
inline constexpr char32_t kDatabase = 0xE0AD;
inline constexpr char32_t kCircleSlash = 0xE213;
inline constexpr char32_t kFileSpreadsheet = 0xE326;
inline constexpr char32_t kLayers = 0xE529;
inline constexpr char32_t kScissors = 0xE14E;
inline constexpr char32_t kMessageSquare = 0xE117;
inline constexpr char32_t kMessageSquareX = 0xE577;
inline constexpr char32_t kLink = 0xE102;
}  // namespace glyph

enum class RowMarker : std::uint8_t { None, Busy, Live };

// The extra glyph's colour at the right of a row.
enum class ExtraTone : std::uint8_t { Accent, Failure, Dim };

// What a row shows besides the name.
struct RowLook {
  std::optional<char32_t> glyph;  // leading glyph; none: no glyph column, the name starts at 8
  RowMarker marker = RowMarker::None;
  std::uint64_t created_ms = 0;  // the age text counts from here (milliseconds since the epoch)
  // The step meter (finished steps 0 to 3, failed colour) in place of the age text.
  std::optional<std::uint8_t> meter_steps;
  bool meter_failed = false;
  std::optional<char32_t> extra_glyph;
  ExtraTone extra_tone = ExtraTone::Dim;
  bool keep_end = false;  // an over-long name keeps its end visible
};

// Id, name and plain renaming through the members `id` and `name`; creation times in seconds.
template <class T>
struct BasicItemTraits {
  static const std::string& id(const T& item) { return item.id; }
  static const std::string& name(const T& item) { return item.name; }
  static void rename(T& item, std::string name) { item.name = std::move(name); }
  static std::optional<std::string> hover(const T&) { return std::nullopt; }
  static RowLook seconds_look(const T& item, std::optional<char32_t> glyph) {
    RowLook look;
    look.glyph = glyph;
    look.created_ms = static_cast<std::uint64_t>(item.created) * 1000u;
    return look;
  }
  // A saved query's row: its run status shown as the step meter and a closing mark.
  static RowLook query_run_look(const T& q) {
    RowLook l = seconds_look(q, glyph::kDatabaseSearch);
    using S = decltype(q.run_status);
    if (q.run_status == S::Running) {
      l.marker = RowMarker::Busy;
      l.meter_steps = q.run_steps;
    } else if (q.run_status == S::Done) {
      l.meter_steps = 3;
      l.extra_glyph = glyph::kCheckCircle;
      l.extra_tone = ExtraTone::Accent;
    } else if (q.run_status == S::Failed) {
      l.meter_steps = 0;
      l.meter_failed = true;
      l.extra_glyph = glyph::kAlertCircle;
      l.extra_tone = ExtraTone::Failure;
    }
    return l;
  }
};

// The primary template is left undefined: every listed item type specialises it.
template <class T>
struct ListItemTraits;

}  // namespace wd::lists
