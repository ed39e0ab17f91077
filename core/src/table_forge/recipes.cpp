/*
 * Computes a value for each row of a SQLite table by splitting, joining or reading JSON, and
 * stores it in a new TEXT column. run_recipe_replica drives the work: it checks the recipe against
 * the live column names, computes the values into memory, then adds the column and writes by rowid
 * inside one transaction. The text functions know nothing of the database. A JSON path is walked
 * twice, first through the parsed document and then through the raw text, so that numbers keep
 * their spelling.
 */
#include "table_forge/recipes.hpp"

#include <algorithm>
#include <optional>

#include "common/json.hpp"
#include "common/text.hpp"
#include "lists/filter.hpp"
#include "table_forge/sqlite_db.hpp"

namespace wd::table_forge {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

}  // namespace

std::string join_delimiter_text(JoinDelimiter choice, std::string_view custom) {
  switch (choice) {
    case JoinDelimiter::Comma: return ",";
    case JoinDelimiter::Semicolon: return ";";
    case JoinDelimiter::Tab: return "\t";
    case JoinDelimiter::Pipe: return "|";
    case JoinDelimiter::Custom: return std::string(custom);
  }
  return ",";
}

// The order of the tests decides which message wins. A join with no columns is refused first,
// because its name would otherwise be built on an empty base. A join with one column goes further
// and may be refused for a name clash before its column count is looked at.
Status check_recipe(const Recipe& r, const std::vector<std::string>& columns) {
  auto has = [&](const std::string& c) { return std::find(columns.begin(), columns.end(), c) != columns.end(); };
  if (r.kind == RecipeKind::Join) {
    if (r.join_columns.empty()) return fail("Select at least two columns.");
  } else if (!has(r.source_column)) {
    return fail("Selected column was not found.");
  }
  const std::string name = recipe_column_name(r);
  // SQLite compares column names without regard to ASCII case, so for a source `Price` an existing
  // `price_1` blocks the new `Price_1`. The lookup of source columns is exact instead.
  for (const std::string& c : columns)
    if (ascii_iequal(c, name)) return fail("Column `" + name + "` already exists.");
  switch (r.kind) {
    case RecipeKind::Split:
      if (r.delimiter.empty()) return fail("Delimiter cannot be empty.");
      break;
    case RecipeKind::ExtractJson:
      if (trim(r.json_path).empty()) return fail("JSON path formula is empty.");
      break;
    case RecipeKind::Join:
      if (r.join_columns.size() < 2) return fail("Select at least two columns to join.");
      for (const std::string& c : r.join_columns)
        if (!has(c)) return fail("Column `" + c + "` was not found.");
      break;
  }
  return {};
}

std::string recipe_column_name(const Recipe& r) {
  std::string base = r.kind == RecipeKind::Join ? (r.join_columns.empty() ? std::string() : r.join_columns.front())
                                                : r.source_column;
  // The trim merely decides whether the suffix is blank; a suffix in use keeps its own spaces.
  // Source `price` with a blank suffix gives `price_1`.
  return base + (trim(r.suffix).empty() ? std::string("_1") : r.suffix);
}

// For "a,b,c" cut at commas with take_last and a count of 2, there are three parts, n is 2 and
// first is 1, so the result is "b,c". Adjacent delimiters give empty parts that count like the
// others, and a text without the delimiter is one part.
std::string split_cell_parts(std::string_view text, std::string_view delimiter, bool take_last, std::uint32_t count,
                             bool trim_parts) {
  // An empty delimiter would be found at `pos` again and again, and the loop would not end. This
  // test also precedes the one on the count, so a count of 0 still returns the text here.
  if (delimiter.empty()) return std::string(trim_parts ? lists::trim_unicode(text) : text);
  if (count == 0) return {};
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find(delimiter, pos);
    parts.push_back(text.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (at == std::string_view::npos) break;
    pos = at + delimiter.size();
  }
  const std::size_t n = std::min<std::size_t>(count, parts.size());
  const std::size_t first = take_last ? parts.size() - n : 0;
  std::string out;
  for (std::size_t i = first; i < first + n; ++i) {
    if (i > first) out += delimiter;
    out += trim_parts ? lists::trim_unicode(parts[i]) : parts[i];
  }
  return out;
}

namespace {

// One step of a path: an object key, or an array index.
struct PathStep {
  std::string key;
  std::size_t index = 0;
  bool is_index = false;
};

std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// The end of the JSON value starting at `i` (the text is valid JSON: the parse checked it).
std::size_t value_end(std::string_view t, std::size_t i) {
  if (i >= t.size()) return t.size();
  if (t[i] == '"') {
    for (++i; i < t.size(); ++i) {
      if (t[i] == '\\') ++i;
      else if (t[i] == '"') return i + 1;
    }
    return t.size();
  }
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    for (; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '"') {
        // The call returns the position after the closing quote and the loop adds one, hence the
        // minus 1. In {"a":"}"} the brace inside the string is passed over and the result is 9.
        i = value_end(t, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return t.size();
  }
  while (i < t.size() && t[i] != ',' && t[i] != ']' && t[i] != '}' && t[i] != ' ' && t[i] != '\t' && t[i] != '\n' &&
         t[i] != '\r')
    ++i;
  return i;
}

// The text of the value a path leads to in a valid JSON text, as it is written there. Of a key
// an object holds more than once, the last is taken (as the parse and the servers do).
std::optional<std::string_view> raw_value_at(std::string_view t, const std::vector<PathStep>& path) {
  std::size_t i = skip_ws(t, 0);
  for (const PathStep& step : path) {
    if (i >= t.size()) return std::nullopt;
    const char open = t[i];
    if (open != (step.is_index ? '[' : '{')) return std::nullopt;
    i = skip_ws(t, i + 1);
    std::size_t n = 0;
    std::optional<std::size_t> found;
    while (i < t.size() && t[i] != ']' && t[i] != '}') {
      if (!step.is_index) {
        const std::size_t key_end = value_end(t, i);
        auto key = json::parse_strict(t.substr(i, key_end - i), 2);
        i = skip_ws(t, key_end);
        if (i < t.size() && t[i] == ':') i = skip_ws(t, i + 1);
        // The search goes on after a match: a later member with the same key replaces the
        // position, so {"a":1,"a":3} leads to 3. Comparing the decoded key lets one written with
        // escapes match too.
        if (key && key->is_string() && key->get<std::string>() == step.key) found = i;
      } else if (n++ == step.index) {
        found = i;
        break;
      }
      i = skip_ws(t, value_end(t, i));
      if (i < t.size() && t[i] == ',') i = skip_ws(t, i + 1);
    }
    if (!found) return std::nullopt;
    i = *found;
  }
  if (i >= t.size()) return std::nullopt;
  return t.substr(i, value_end(t, i) - i);
}

// A JSON text without the blanks between its tokens; strings are copied as written.
std::string compact_json_text(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '"') {
      const std::size_t end = value_end(t, i);
      out.append(t.substr(i, end - i));
      i = end;
    } else {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

// Moves `at` down the parsed document and notes the same steps in `path`. For the cell
// {"a":{"b":[1.50]}} and the formula a.b[0] the path is key a, key b, index 0, and the result is
// 1.50. A step that does not fit the value it stands on gives the empty text, so a caller cannot
// tell a missing value from null or an empty string.
Result<std::string> recipe_formula_value(std::string_view cell, std::string_view formula) {
  std::string_view f = trim(formula);
  if (f.empty()) return tl::unexpected(std::string("Formula is empty."));
  if (trim(cell).empty()) return std::string();
  // A key held twice gives its last value, as on the servers.
  auto doc = json::parse_lenient(cell, json::kTypedDepth);
  if (!doc) return std::string();
  const json::Json* at = &*doc;
  std::vector<PathStep> path;
  std::size_t i = 0;
  bool any = false;
  // Bytes from 0x80 up count as key characters, so a non-ASCII UTF-8 key needs no quotes. The
  // parameter is unsigned because std::isalnum is undefined for negative values other than EOF.
  auto is_key_char = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; };
  while (i < f.size()) {
    char c = f[i];
    // Dots are mere separators: a..b and .a.b walk as a.b does. A formula of dots alone leaves
    // `any` false and gives the empty text.
    if (c == '.') {
      ++i;
      continue;
    }
    if (c == '[') {
      ++i;
      if (i < f.size() && (f[i] == '"' || f[i] == '\'')) {
        char q = f[i++];
        std::size_t end = f.find(q, i);
        if (end == std::string_view::npos || end + 1 >= f.size() || f[end + 1] != ']') return std::string();
        std::string key(f.substr(i, end - i));
        if (!at->is_object() || !at->contains(key)) return std::string();
        at = &(*at)[key];
        path.push_back({key, 0, false});
        i = end + 2;
      } else {
        std::size_t end = i;
        while (end < f.size() && f[end] >= '0' && f[end] <= '9') ++end;
        // With at most 19 digits the largest index text, 9999999999999999999, still fits in 64
        // bits, so std::stoull cannot throw for its range.
        if (end == i || end >= f.size() || f[end] != ']' || end - i > 19) return std::string();
        std::uint64_t idx = std::stoull(std::string(f.substr(i, end - i)));
        if (!at->is_array() || idx >= at->size()) return std::string();
        at = &(*at)[static_cast<std::size_t>(idx)];
        path.push_back({{}, static_cast<std::size_t>(idx), true});
        i = end + 1;
      }
      any = true;
      continue;
    }
    if (c == '"' || c == '\'') {
      // A key in quotes without brackets, as the live roads read it.
      const std::size_t end = f.find(c, i + 1);
      if (end == std::string_view::npos) return std::string();
      std::string key(f.substr(i + 1, end - i - 1));
      if (!at->is_object() || !at->contains(key)) return std::string();
      at = &(*at)[key];
      path.push_back({key, 0, false});
      i = end + 1;
      any = true;
      continue;
    }
    if (!is_key_char(static_cast<unsigned char>(c))) return std::string();
    // Digits without brackets form a key: a.0 asks for the member "0" and finds nothing in an
    // array.
    std::size_t end = i;
    while (end < f.size() && is_key_char(static_cast<unsigned char>(f[end]))) ++end;
    std::string key(f.substr(i, end - i));
    if (!at->is_object() || !at->contains(key)) return std::string();
    at = &(*at)[key];
    path.push_back({key, 0, false});
    i = end;
    any = true;
  }
  if (!any) return std::string();
  // A string comes from the parsed value, since its raw text still has the quotes and escapes.
  if (at->is_string()) return at->get<std::string>();
  if (at->is_null()) return std::string();
  // A number, an array and an object are copied as they are written (1e2 stays 1e2, 1.50 stays
  // 1.50, members keep their order), without the blanks between tokens, as the servers do.
  if (auto raw = raw_value_at(cell, path)) return compact_json_text(*raw);
  return json::to_compact(*at);
}

Result<std::uint64_t> run_recipe_replica(const std::string& path, const std::string& table, const Recipe& r) {
  const std::string column = recipe_column_name(r);
  auto db = SqliteDb::open(path, OpenMode::Write);
  if (!db) return tl::unexpected("Open database failed: " + db.error());
  std::vector<std::string> sources = r.kind == RecipeKind::Join ? r.join_columns : std::vector<std::string>{r.source_column};
  {
    auto st = db->prepare("SELECT * FROM " + quote_sqlite_ident(table) + " LIMIT 0");
    if (!st) return tl::unexpected("Query failed: " + st.error());
    if (auto ok = check_recipe(r, st->column_names()); !ok) return tl::unexpected(ok.error());
  }
  std::string select = "SELECT rowid";
  for (const std::string& c : sources) select += ", " + quote_sqlite_ident(c);
  select += " FROM " + quote_sqlite_ident(table) + " ORDER BY rowid";
  // The values are complete before the table is altered, so an error while reading leaves it
  // untouched. The cost is that all results sit in memory at once.
  std::vector<std::pair<std::int64_t, std::string>> values;
  {
    auto st = db->prepare(select);
    if (!st) return tl::unexpected("Query failed: " + st.error());
    int rc = 0;
    while ((rc = st->step()) == SQLITE_ROW) {
      std::string value;
      if (r.kind == RecipeKind::Join) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
          if (i) value += r.delimiter;
          // Result column 0 is the rowid, so source i sits at i + 1. A NULL cell reads as empty
          // text and keeps its delimiters: a, NULL and c joined with a comma give a,,c.
          value += st->text(static_cast<int>(i) + 1);
        }
      } else if (r.kind == RecipeKind::Split) {
        value = split_cell_parts(st->text(1), r.delimiter, r.take_last, r.part_count, r.trim_parts);
      } else {
        auto v = recipe_formula_value(st->text(1), r.json_path);
        if (!v) return tl::unexpected(v.error());
        value = std::move(*v);
      }
      values.emplace_back(st->integer(0), std::move(value));
    }
    if (rc != SQLITE_DONE) return tl::unexpected("Query failed: " + st->error());
  }
  // IMMEDIATE asks for the write lock now, so a database held by another writer is reported before
  // any change. If this fails no transaction is open, hence no rollback.
  if (auto s = db->exec("BEGIN IMMEDIATE"); !s) return tl::unexpected("Update failed: " + s.error());
  // The message arrives as a finished string, taken before ROLLBACK can replace the connection's
  // last error.
  auto fail = [&](const std::string& e) -> Result<std::uint64_t> {
    (void)db->exec("ROLLBACK");
    return tl::unexpected("Update failed: " + e);
  };
  // ALTER TABLE is transactional in SQLite, so the rollback removes the new column along with its
  // values.
  if (auto s = db->exec("ALTER TABLE " + quote_sqlite_ident(table) + " ADD COLUMN " + quote_sqlite_ident(column) + " TEXT"); !s)
    return fail(s.error());
  {
    auto st = db->prepare("UPDATE " + quote_sqlite_ident(table) + " SET " + quote_sqlite_ident(column) + " = ?1 WHERE rowid = ?2");
    if (!st) return fail(st.error());
    for (const auto& [rowid, value] : values) {
      (void)st->bind_text(1, value);
      // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset at
      // the end of the pass is needed for the next row.
      sqlite3_bind_int64(st->get(), 2, rowid);
      if (st->step() != SQLITE_DONE) return fail(st->error());
      (void)st->reset();
    }
  }
  if (auto s = db->exec("COMMIT"); !s) return fail(s.error());
  return values.size();
}

}  // namespace wd::table_forge
