#pragma once
// The visual query builder's model: table cards with ticked columns, joins from one card's
// column to another's, and the SELECT they make. The same builder serves TableForge (tables of a
// local replica) and SqlPier (tables of a server database); each host keeps its own state and
// hands in its tables and its identifier quoting. No drawing here.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "i18n/texts.hpp"

namespace wd::workspace {

struct SourceTable {
  std::string name;
  std::vector<std::string> columns;  // may be empty: the host loads them on demand
};

// What a host offers the builder in a frame. A change of `key` starts the builder over.
struct BuilderSource {
  std::string key;
  std::vector<SourceTable> tables;
};

struct BuilderColumn {
  std::string name;
  bool selected = true;
};

struct BuilderCard {
  std::string name;
  std::vector<BuilderColumn> columns;
  std::uint64_t id = 0;
  float pos[2] = {0, 0};  // top-left corner in canvas units
  bool tools_open = false;
};

// One connection point of a column row: the right-edge port (out) starts joins, the left-edge
// port (in) ends them.
struct PortKey {
  std::string column;
  std::uint64_t card = 0;
  bool out = false;
  bool operator==(const PortKey&) const = default;
};

struct BuilderJoin {
  PortKey from;  // an out-port
  PortKey to;    // an in-port on another card
  bool operator==(const BuilderJoin&) const = default;
};

struct CardDrag {
  std::uint64_t card = 0;
  float grab[2] = {0, 0};  // pointer minus card position, canvas units
};

struct BuilderState {
  std::optional<CardDrag> dragging;
  std::optional<std::uint64_t> focused;
  std::string source_key;
  std::string pick;
  std::vector<BuilderCard> cards;   // their order drives the SQL
  std::vector<BuilderJoin> joins;   // their order drives the ON conditions
  std::optional<PortKey> connecting;
  std::uint64_t next_id = 1;
  float pan[2] = {0, 0};
  float zoom = 1.0f;
  bool show_sql = true;
};

inline constexpr float kBuilderMinZoom = 0.4f;
inline constexpr float kBuilderMaxZoom = 2.4f;

// The zoom as used for geometry: never 0.01 or less.
inline float effective_zoom(float zoom) { return zoom <= 0.01f ? 0.01f : zoom; }

using QuoteIdent = std::function<std::string(std::string_view)>;
using ColumnLoader = std::function<std::vector<std::string>(const std::string&)>;

// The SELECT of the cards and joins: aliases for repeated names, the ticked columns, the first
// card in FROM and the others INNER JOINed as soon as a join ties them to a placed card; cards
// that no join reaches are CROSS JOINed one per pass (so joins among later cards keep their
// ON). Fails with "Add a table to the canvas." or "Check at least one field.".
Result<std::string> builder_to_sql(const std::vector<BuilderCard>& cards, const std::vector<BuilderJoin>& joins,
                                   const QuoteIdent& quote, AppLocale lang);

// Keeps the picker on a table not yet on the canvas: a pick that is not on the canvas stays;
// otherwise the first source table not on the canvas, or empty.
void ensure_pick(BuilderState& state, const std::vector<SourceTable>& tables);

// "{title}: {message}" with the message's "{}" filled by `arg`.
std::string builder_status(AppLocale lang, std::string_view title, TextKey key, std::string_view arg = {});

// Start of a host frame: a state built for another source becomes a fresh one for this source
// (the SQL toggle survives); an empty pick takes the host's pick, else the first table.
void adopt_source(BuilderState& state, const BuilderSource& source, const std::optional<std::string>& host_pick);

// The toolbar's Add: puts the picked table on the canvas with every column ticked, asking
// `loader` for the columns when the source has none. Returns the status message.
std::string add_picked_card(BuilderState& state, const BuilderSource& source, const ColumnLoader& loader,
                            AppLocale lang, std::string_view title);
// The toolbar's Clear: no cards, joins, drags or focus, the view reset; ids keep counting.
void clear_canvas(BuilderState& state);
// Removes a card with every join that touches it, and any drag or focus naming it.
void remove_card(BuilderState& state, std::uint64_t card);
// Adds a join from an out-port to an in-port of another card; false when it is not such a pair
// or an equal join exists.
bool add_join(BuilderState& state, const PortKey& from, const PortKey& to);

// "All" (0), "None" (1) or "Invert" (2) over a card's columns.
void set_card_columns(BuilderCard& card, int mode);

// The text of the table picker's button.
std::string picker_label(const BuilderState& state, const std::vector<SourceTable>& tables, AppLocale lang);
// The tables the picker offers: those not on the canvas, in source order.
std::vector<std::string> pickable_tables(const BuilderState& state, const std::vector<SourceTable>& tables);

}  // namespace wd::workspace
