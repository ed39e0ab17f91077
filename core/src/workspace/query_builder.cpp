/*
 * Turns table cards and the joins between them into SELECT text, and applies the edits that shape
 * that state. adopt_source comes first in a frame and settles which source and pick the state
 * belongs to; add_picked_card then makes a card of the pick and moves the pick on through
 * ensure_pick. Tables are matched to the canvas by name, but joins, drags and focus refer to cards
 * by id, so removing a card has to clean up each of these. builder_to_sql only reads the cards and
 * joins.
 */
#include "workspace/query_builder.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace wd::workspace {

namespace {

bool on_canvas(const BuilderState& s, std::string_view name) {
  return std::any_of(s.cards.begin(), s.cards.end(), [&](const BuilderCard& c) { return c.name == name; });
}

std::string first_pick(const BuilderSource& source, const std::optional<std::string>& host_pick) {
  if (host_pick) return *host_pick;
  return source.tables.empty() ? std::string() : source.tables.front().name;
}

}  // namespace

Result<std::string> builder_to_sql(const std::vector<BuilderCard>& cards, const std::vector<BuilderJoin>& joins,
                                   const QuoteIdent& quote, AppLocale lang) {
  if (cards.empty()) return fail(std::string(lookup_text(lang, TextKey::add_a_table_to_the)));
  std::vector<std::string> aliases;
  aliases.reserve(cards.size());
  std::set<std::string> given;
  for (const BuilderCard& c : cards) {
    std::string alias = c.name;
    // The suffix counts up until the alias is free, which also covers a table whose own name looks
    // suffixed: cards a, a, a_2 become a, a_2, a_2_2.
    for (std::uint64_t n = 2; given.count(alias); ++n) alias = c.name + "_" + std::to_string(n);
    given.insert(alias);
    aliases.push_back(std::move(alias));
  }
  // Card id to its index; with repeated ids (states built outside the toolbar) the first wins.
  std::map<std::uint64_t, std::size_t> index;
  for (std::size_t i = 0; i < cards.size(); ++i) index.emplace(cards[i].id, i);

  std::vector<std::string> quoted_alias;
  quoted_alias.reserve(cards.size());
  std::string select;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    quoted_alias.push_back(quote(aliases[i]));
    for (const BuilderColumn& col : cards[i].columns) {
      if (!col.selected) continue;
      if (!select.empty()) select += ",\n";
      select += "  " + quoted_alias[i] + "." + quote(col.name);
    }
  }
  if (select.empty()) return fail(std::string(lookup_text(lang, TextKey::check_at_least_one_field)));

  auto table_ref = [&](std::size_t i) {
    if (aliases[i] == cards[i].name) return quoted_alias[i];
    return quote(cards[i].name) + " AS " + quoted_alias[i];
  };
  std::string from = "FROM " + table_ref(0);
  std::vector<bool> placed(cards.size(), false);
  placed[0] = true;
  std::size_t left = cards.size() - 1;
  // Each pass joins at least one card or crosses one in, so left falls every time and the loop
  // ends. With cards A, B, C and one join between B and C, the first pass finds nothing tied to A
  // and crosses B in; the second joins C to B.
  while (left > 0) {
    bool any = false;
    for (std::size_t c = 0; c < cards.size(); ++c) {
      if (placed[c]) continue;
      std::vector<std::string> conds;
      // Joins between this card and the cards placed so far are gathered into one ON, whichever
      // end this card is on. A join to a card still unplaced waits until one of the two is placed;
      // one with an unknown card id is dropped.
      for (const BuilderJoin& j : joins) {
        auto f = index.find(j.from.card);
        auto t = index.find(j.to.card);
        if (f == index.end() || t == index.end()) continue;
        const std::uint64_t id = cards[c].id;
        // The id alone could match a repeated card, so the index must agree too. A join from a
        // card to itself adds no condition.
        if (j.from.card == id && f->second == c && t->second != c && placed[t->second]) {
          conds.push_back(quoted_alias[t->second] + "." + quote(j.to.column) + " = " + quoted_alias[c] + "." +
                          quote(j.from.column));
        } else if (j.to.card == id && t->second == c && f->second != c && placed[f->second]) {
          conds.push_back(quoted_alias[f->second] + "." + quote(j.from.column) + " = " + quoted_alias[c] + "." +
                          quote(j.to.column));
        }
      }
      if (conds.empty()) continue;
      std::string on;
      for (std::size_t k = 0; k < conds.size(); ++k) on += (k ? " AND " : "") + conds[k];
      from += "\nINNER JOIN " + table_ref(c) + " ON " + on;
      // Marked at once, so cards later in this same pass can already join to it.
      placed[c] = true;
      --left;
      any = true;
    }
    if (any) continue;
    // Nothing joins to the placed cards: the first unplaced card is crossed in, and the passes go
    // on, so joins between the cards after it still get their ON.
    for (std::size_t c = 0; c < cards.size(); ++c) {
      if (placed[c]) continue;
      from += "\nCROSS JOIN " + table_ref(c);
      placed[c] = true;
      --left;
      break;
    }
  }
  return "SELECT\n" + select + "\n" + from + ";";
}

void ensure_pick(BuilderState& state, const std::vector<SourceTable>& tables) {
  if (!state.pick.empty() && !on_canvas(state, state.pick)) return;
  state.pick.clear();
  for (const SourceTable& t : tables)
    if (!on_canvas(state, t.name)) {
      state.pick = t.name;
      return;
    }
}

std::string builder_status(AppLocale lang, std::string_view title, TextKey key, std::string_view arg) {
  return std::string(title) + ": " + tr_fmt(lang, key, {arg});
}

void adopt_source(BuilderState& state, const BuilderSource& source, const std::optional<std::string>& host_pick) {
  // Nothing but the SQL toggle crosses over to the new source: cards, joins, view and the id
  // counter start again from their defaults.
  if (state.source_key != source.key) {
    BuilderState fresh;
    fresh.source_key = source.key;
    fresh.pick = first_pick(source, host_pick);
    fresh.show_sql = state.show_sql;
    state = std::move(fresh);
  } else if (state.pick.empty()) {
    state.pick = first_pick(source, host_pick);
  }
}

std::string add_picked_card(BuilderState& state, const BuilderSource& source, const ColumnLoader& loader,
                            AppLocale lang, std::string_view title) {
  std::string message;
  if (state.pick.empty()) {
    message = builder_status(lang, title, TextKey::select_a_table_first);
  } else if (on_canvas(state, state.pick)) {
    message = builder_status(lang, title, TextKey::is_already_on_the_canvas, state.pick);
  } else {
    std::vector<std::string> columns;
    for (const SourceTable& t : source.tables)
      if (t.name == state.pick) {
        columns = t.columns;
        break;
      }
    // The loader may be unset; then a table listed without columns is refused below.
    if (columns.empty() && loader) columns = loader(state.pick);
    if (columns.empty()) {
      message = builder_status(lang, title, TextKey::table_has_no_columns_1367, state.pick);
    } else {
      BuilderCard card;
      card.name = state.pick;
      // The id is taken only once columns are known, so a refused add uses none up.
      card.id = state.next_id++;
      for (std::string& c : columns) card.columns.push_back(BuilderColumn{std::move(c), true});
      // New cards line up by count: the first lands at x 24, the second at 300, the third at 576.
      card.pos[0] = 276.0f * static_cast<float>(state.cards.size()) + 24.0f;
      card.pos[1] = 24.0f;
      state.focused = card.id;
      state.cards.push_back(std::move(card));
      // "added `{}`." by its number: the key's name changes whenever another text starts with "Added".
      message = builder_status(lang, title, static_cast<TextKey>(1368), state.pick);
    }
  }
  // Runs last because the messages above name the old pick. After a successful add that pick is on
  // the canvas, so the picker moves to the first free table.
  ensure_pick(state, source.tables);
  return message;
}

// The pick, the source key and the SQL toggle are left as they were too.
void clear_canvas(BuilderState& state) {
  state.cards.clear();
  state.joins.clear();
  state.connecting.reset();
  state.dragging.reset();
  state.focused.reset();
  state.pan[0] = state.pan[1] = 0;
  state.zoom = 1.0f;
}

void remove_card(BuilderState& state, std::uint64_t card) {
  std::erase_if(state.cards, [&](const BuilderCard& c) { return c.id == card; });
  std::erase_if(state.joins, [&](const BuilderJoin& j) { return j.from.card == card || j.to.card == card; });
  if (state.connecting && state.connecting->card == card) state.connecting.reset();
  if (state.dragging && state.dragging->card == card) state.dragging.reset();
  if (state.focused == card) state.focused.reset();
}

bool add_join(BuilderState& state, const PortKey& from, const PortKey& to) {
  if (!from.out || to.out || from.card == to.card) return false;
  BuilderJoin j{from, to};
  if (std::find(state.joins.begin(), state.joins.end(), j) != state.joins.end()) return false;
  state.joins.push_back(std::move(j));
  return true;
}

void set_card_columns(BuilderCard& card, int mode) {
  for (BuilderColumn& c : card.columns) c.selected = mode == 0 ? true : mode == 1 ? false : !c.selected;
}

std::string picker_label(const BuilderState& state, const std::vector<SourceTable>& tables, AppLocale lang) {
  if (tables.empty()) return std::string(lookup_text(lang, TextKey::no_tables));
  // Tested before the pick, because adopt_source can fill an empty pick with a table already on
  // the canvas. The empty list is handled first, since all_of is true for it.
  if (std::all_of(tables.begin(), tables.end(), [&](const SourceTable& t) { return on_canvas(state, t.name); }))
    return std::string(lookup_text(lang, TextKey::all_tables_added));
  if (!state.pick.empty()) return state.pick;
  return std::string(lookup_text(lang, TextKey::table_3200));
}

std::vector<std::string> pickable_tables(const BuilderState& state, const std::vector<SourceTable>& tables) {
  std::vector<std::string> out;
  for (const SourceTable& t : tables)
    if (!on_canvas(state, t.name)) out.push_back(t.name);
  return out;
}

}  // namespace wd::workspace
