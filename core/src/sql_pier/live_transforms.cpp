#include "sql_pier/live_transforms.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwctype>
#include <functional>
#include <locale.h>
#include <optional>

#include "common/text.hpp"
#include "lists/filter.hpp"
#include "i18n/texts.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/kept_values.hpp"
#include "sql_pier/live.hpp"

namespace wd::sql_pier {

namespace {

using F = SqlFrag;

F ident(DbEngine e, std::string_view name) { return F::raw(quote_ident(e, name)); }
F text_of(DbEngine e, std::string_view column) { return F::raw(cast_to_text_sql(e, column)); }
F trimmed(DbEngine e, std::string_view column) { return F::raw(trimmed_text_sql(e, column)); }

// A text put back into `column` as the column's own type: PostgreSQL assigns no text to a number
// or date column, so the text goes through the table's row type (the value is a bound one).
F as_column_type(DbEngine e, std::string_view table, std::string_view column, const F& text) {
  if (e != DbEngine::Postgres) return text;
  return F::format("(json_populate_record(NULL::{}, json_build_object(CAST({} AS text), {}))).{}",
                   {ident(e, table), F::value(column), text, ident(e, column)});
}

std::string joined_keys(DbEngine e, const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out += ", ";
    out += quote_ident(e, k);
  }
  return out;
}

// Runs the checks and the statements in one transaction, and answers the rows the step at
// `counted` changed (the last one when none is named). MySQL's warnings about a statement are
// read before anything commits, so a change the server warns about is never left behind as a
// failure.
Result<std::uint64_t> run_steps(const LiveTable& table, std::vector<TxStep> steps,
                                std::optional<std::size_t> counted = std::nullopt) {
  const std::size_t counted_step = counted.value_or(steps.empty() ? 0 : steps.size() - 1);
  std::size_t next = 0, done = 0;
  std::uint64_t changed = 0;
  auto r = execute_checked_transaction(
      table.params, table.database,
      [&]() -> std::optional<TxStep> {
        if (next >= steps.size()) return std::nullopt;
        return std::move(steps[next++]);
      },
      [&](std::uint64_t n) {
        if (done++ == counted_step) changed = n;
        return true;
      });
  if (!r) return fail(r.error());
  return changed;
}

Result<std::uint64_t> run(const LiveTable& table, const BoundSql& sql) {
  std::vector<TxStep> steps;
  steps.push_back(TxStep{sql, {}, nullptr});
  return run_steps(table, std::move(steps));
}

std::string described_difference(std::string_view column, const std::vector<std::string>& cells) {
  if (cells.size() < 2) return {};
  return tr_fmt(AppLocale::En, TextKey::column_value_the_server_would, {std::string(column), cells[0], cells[1]});
}

std::string hex_text(std::string_view text) { return hex_upper(text); }

// Whether a MySQL table's storage engine rolls back; a view counts as one that does not, since
// its base tables are not looked into.
Result<bool> mysql_table_rolls_back(const LiveTable& table) {
  // Names travel as hex literals: they cannot change the statement.
  const std::string sql =
      "SELECT e.TRANSACTIONS FROM information_schema.TABLES t JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
      "WHERE t.TABLE_SCHEMA = CONVERT(X'" + hex_text(table.database) + "' USING utf8mb4) AND t.TABLE_NAME = CONVERT(X'" +
      hex_text(table.table) + "' USING utf8mb4)";
  auto rows = query_rows(table.params, table.database, sql, 1);
  if (!rows) return fail(rows.error());
  return !rows->rows.empty() && !rows->rows[0].empty() && rows->rows[0][0] == "YES";
}

constexpr const char* kWriteCheck = "workdeck_write_check";
constexpr const char* kMeant = "workdeck_meant";

// Runs `write`, which changes `column` in place, with a read-back before it commits: first the
// rows it will change are kept in a temporary table with the value each one is meant to hold
// (`meant` answers that query over the table as "u", given the row identity to select first);
// after the write the server compares what each row holds with its value, and the first
// difference rolls everything back, naming the value meant and the value stored. A row is found
// again by its primary key; without one, by its other columns among every row as it was (a table
// whose only column is the one written goes unchecked). On a MySQL table that
// cannot roll back, the failure says that the changes stay, unless `undone_on_failure` (the
// caller takes them away). `typed` (MySQL): the meant value is one of the column's own values,
// compared as that and byte for byte; else it is a text, compared in the column's type. `steps`
// run first.
Result<std::uint64_t> run_in_place(const LiveTable& table, std::string_view column, bool typed,
                                   const std::function<F(const std::string& identity)>& meant, const BoundSql& write,
                                   bool undone_on_failure = false, std::vector<TxStep> steps = {}) {
  const DbEngine e = table.engine;
  auto unchecked = [&]() {
    const std::size_t write_step = steps.size();
    steps.push_back(TxStep{write, {}, nullptr});
    return run_steps(table, std::move(steps), write_step);
  };
  if (e == DbEngine::SqlServer) return unchecked();
  auto compares = live_column_compares(table);
  if (!compares) return fail(compares.error());
  auto pk = primary_key_columns(table.params, table.database, table.table);
  if (!pk) return fail(pk.error());
  const bool by_key = !pk->empty() && std::find(pk->begin(), pk->end(), column) == pk->end();
  std::vector<std::string> others;
  for (const auto& c : *compares)
    if (c.name != column) others.push_back(quote_ident(e, c.name));
  // Without a key every row is kept with its value as it was, beside the rows the write changes
  // with the value meant (a view has no marks of the rows a transaction wrote). A table whose
  // only column is the one written has no way to find a row again.
  const bool by_row = !by_key && !others.empty();
  if (!by_key && !by_row) return unchecked();

  const std::string s = quote_ident(e, kWriteCheck), g = quote_ident(e, kMeant), t = quote_ident(e, table.table);
  const std::string c = "u." + quote_ident(e, column);
  std::string identity, ids, match;
  if (by_key) {
    for (std::size_t i = 0; i < pk->size(); ++i) {
      const std::string id = quote_ident(e, "workdeck_id_" + std::to_string(i));
      identity += "u." + quote_ident(e, (*pk)[i]) + " AS " + id + ", ";
      ids += id + ", ";
      match += std::string(i ? " AND " : "") + "u." + quote_ident(e, (*pk)[i]) + " = s." + id;
    }
  } else {
    std::string row;
    for (const auto& o : others) row += (row.empty() ? "u." : ", u.") + o;
    std::string hash = "md5((ROW(" + row + "))::text)";
    if (e == DbEngine::Mysql) {
      std::string parts;
      for (const auto& o : others) parts += ", IFNULL(HEX(CAST(u." + o + " AS BINARY)), 'N')";
      hash = "MD5(CONCAT_WS(','" + parts + "))";
    }
    const std::string id = quote_ident(e, "workdeck_id_0");
    identity = hash + " AS " + id + ", ";
    ids = id + ", ";
    match = "s." + id + " = " + hash;
    if (by_row) {
      // Each row the write changes keeps its old value too: the column may refuse NULL.
      identity += c + " AS workdeck_old, ";
      ids += "workdeck_old, ";
    }
  }
  auto add = [&](const BoundSql& sql) { steps.push_back(TxStep{sql, {}, nullptr}); };
  if (e == DbEngine::Postgres) {
    add({"CREATE TEMPORARY TABLE " + s + " AS SELECT " + identity + "NULL::text AS " + g +
             ", 1 AS workdeck_new FROM " + t + " AS u WITH NO DATA",
         {}});
    add({"ALTER TABLE " + s + " ALTER COLUMN workdeck_new SET DEFAULT 1", {}});
  }
  else if (typed)
    add({"CREATE TEMPORARY TABLE " + s + " SELECT " + identity + c + " AS " + g + " FROM " + t + " AS u LIMIT 0", {}});
  else if (by_row)
    add({"CREATE TEMPORARY TABLE " + s + " (" + g + " LONGBLOB, workdeck_new TINYINT DEFAULT 1, KEY (workdeck_id_0)) "
             "SELECT " + identity.substr(0, identity.size() - 2) + " FROM " + t + " AS u LIMIT 0",
         {}});
  else
    add({"CREATE TEMPORARY TABLE " + s + " (" + g + " LONGBLOB) SELECT " +
             identity.substr(0, identity.size() - 2) + " FROM " + t + " AS u LIMIT 0",
         {}});
  if (by_row)
    add({"INSERT INTO " + s + " (" + ids + "workdeck_new) SELECT " + identity + "0 FROM " + t + " AS u", {}});
  F stage = F::raw("INSERT INTO " + s + " (" + ids + g + ") ");
  stage += meant(identity);
  add(stage.render(e));
  const std::size_t write_step = steps.size();
  add(write);

  const ColumnCompare compare = compare_of(*compares, column);
  auto kept = [&](const std::string& stored, const std::string& given) {
    if (typed && e == DbEngine::Mysql)
      return "(" + stored + " <=> " + given + " AND CAST(" + stored + " AS BINARY) <=> CAST(" + given + " AS BINARY))";
    return kept_value_sql(e, compare, stored, given);
  };
  const std::string given_text = typed ? stored_text_sql(e, compare, "s." + g)
                                 : e == DbEngine::Postgres ? "s." + g
                                                           : "CONVERT(s." + g + " USING utf8mb4)";
  std::string check;
  if (by_key) {
    check = "SELECT " + given_text + ", " + stored_text_sql(e, compare, c) + " FROM " + s + " AS s LEFT JOIN " + t +
            " AS u ON " + match + " WHERE NOT (" + c + " IS NULL AND s." + g + " IS NULL) AND NOT " +
            kept(c, "s." + g) + " LIMIT 1";
  } else {
    // Each row holds the value meant for a row it was (its other columns as they were), or the
    // value one of them held.
    const std::string given_meant = e == DbEngine::Postgres ? "s." + g : "CONVERT(s." + g + " USING utf8mb4)";
    const std::string same_old = e == DbEngine::Postgres
                                     ? "(" + c + ")::text IS NOT DISTINCT FROM (s.workdeck_old)::text"
                                     : c + " <=> s.workdeck_old AND CAST(" + c + " AS BINARY) <=> CAST(s.workdeck_old AS BINARY)";
    check = "SELECT (SELECT " + given_meant + " FROM " + s + " AS s WHERE " + match +
            " AND s.workdeck_new = 1 LIMIT 1), " + stored_text_sql(e, compare, c) + " FROM " + t +
            " AS u WHERE NOT EXISTS (SELECT 1 FROM " + s + " AS s WHERE " + match + " AND ((s.workdeck_new = 1 AND " +
            kept(c, "s." + g) + ") OR (s.workdeck_new = 0 AND " + same_old + "))) LIMIT 1";
  }
  bool rolls_back = true;
  if (e == DbEngine::Mysql && !undone_on_failure) {
    auto r = mysql_table_rolls_back(table);
    if (!r) return fail(r.error());
    rolls_back = *r;
  }
  TxStep read_back{BoundSql{check, {}}, {}, nullptr};
  read_back.refuse = [name = std::string(column), rolls_back](const std::vector<std::string>& cells) -> std::string {
    if (rolls_back || cells.size() < 2) return described_difference(name, cells);
    return tr_fmt(AppLocale::En, TextKey::column_value_the_server_stored, {name, cells[0], cells[1]});
  };
  steps.push_back(std::move(read_back));
  return run_steps(table, std::move(steps), write_step);
}


// What a transform into a new column writes: `value` in every row where `where` holds.
struct NewColumnFill {
  F value;
  std::optional<F> where;
};

BoundSql fill_statement(DbEngine e, std::string_view table, std::string_view new_column, const NewColumnFill& fill) {
  F statement = F::format("UPDATE {} SET {} = {}", {ident(e, table), ident(e, new_column), fill.value});
  if (fill.where) statement += F::format(" WHERE {}", {*fill.where});
  return statement.render(e);
}

// Adds the text column `new_column` and fills it as `fill` says, reading back what each row holds
// before it commits (as a write in place is); the rows the fill changed. A failure or a
// difference leaves the table as it was: PostgreSQL and SQL Server run it all in one transaction
// (their DDL is transactional); MySQL and MariaDB commit DDL at once, so the column is dropped again.
Result<std::uint64_t> add_and_fill(const LiveTable& table, std::string_view new_column, const NewColumnFill& fill) {
  const DbEngine e = table.engine;
  const BoundSql statement = fill_statement(e, table.table, new_column, fill);
  auto meant = [&](const std::string& identity) {
    F q = F::raw("SELECT " + identity);
    q += fill.value;
    q += F::raw(" FROM " + quote_ident(e, table.table) + " AS u");
    if (fill.where) {
      q += F::raw(" WHERE ");
      q += *fill.where;
    }
    return q;
  };
  if (e != DbEngine::Mysql) {
    std::vector<TxStep> steps;
    steps.push_back(TxStep{BoundSql{add_text_column_sql(e, table.table, new_column), {}}, {}, nullptr});
    return run_in_place(table, new_column, false, meant, statement, true, std::move(steps));
  }
  if (auto added = add_text_column(table, new_column); !added) return fail(added.error());
  // A failure drops the column again, so nothing of the fill stays.
  auto changed = run_in_place(table, new_column, false, meant, statement, true);
  if (changed) return changed;
  const std::string drop = "ALTER TABLE " + quote_ident(e, table.table) + " DROP COLUMN " + quote_ident(e, new_column);
  if (auto dropped = execute_sql(table.params, table.database, drop); !dropped)
    return fail(changed.error() + " (the column " + std::string(new_column) +
                " added for it is still there: " + dropped.error() + ")");
  return changed;
}

// A letter or digit in the Unicode sense.
bool is_alnum(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return iswalnum_l(static_cast<wint_t>(c), loc) != 0;
}

constexpr const char* kFormulaEmpty = "Formula is empty.";

}  // namespace

BoundSql fill_blanks_sql(DbEngine e, std::string_view table, std::string_view column, std::string_view value) {
  return F::format("UPDATE {} SET {} = {} WHERE {} IS NULL OR {} = ''",
                   {ident(e, table), ident(e, column), F::value(value), ident(e, column), trimmed(e, column)})
      .render(e);
}

namespace {

// Whether the integer expressions y, m and d name a day of the calendar (year 1 on). Plain
// arithmetic, so the server never converts a text that is no date.
std::string calendar_day_sql(const std::string& y, const std::string& m, const std::string& d) {
  return "(" + y + " >= 1 AND " + m + " BETWEEN 1 AND 12 AND " + d + " BETWEEN 1 AND CASE WHEN " + m +
         " = 2 THEN CASE WHEN (" + y + " % 4 = 0 AND " + y + " % 100 <> 0) OR " + y +
         " % 400 = 0 THEN 29 ELSE 28 END WHEN " + m + " IN (4, 6, 9, 11) THEN 30 ELSE 31 END)";
}

}  // namespace

// The parse expression over the trimmed text `t`: the forms a replica reads a date in, tried in
// its order and each taken only when its fields make a real date and time (then the next form is
// tried, as the replica does): year-month-day with a time (blank, or T, between them), with hours
// and minutes, or alone, with "-" or "/"; day/month/year and then month/day/year, with a time or
// alone; yyyymmdd (a seven-digit text as yyyy, two month digits and one day digit); and a
// spreadsheet day serial from 20000 to 60000. Months, days and time fields take one or two digits.
// Each form is matched whole by a regular expression and its fields checked before the server
// builds the value, so a cell that is no date, or an impossible one, gives NULL instead of a
// wrong date or an error that aborts the statement. The conversions sit in nested CASEs because
// neither server promises to test AND operands in order.
std::string date_parse_sql(DbEngine e, const std::string& t) {
  const bool my = e == DbEngine::Mysql;
  const std::string n = "[0-9]{1,2}", y = "[0-9]{4}";
  // The text with every separator made "-": the k-th field is the k-th piece.
  const std::string norm = my ? "REPLACE(REPLACE(REPLACE(REPLACE(" + t + ", '/', '-'), 'T', '-'), ' ', '-'), ':', '-')"
                              : "translate(" + t + ", '/T :', '----')";
  auto num = [&](const std::string& text) { return my ? "CAST(" + text + " AS UNSIGNED)" : "(" + text + ")::int"; };
  auto part = [&](int k) {
    return num(my ? "SUBSTRING_INDEX(SUBSTRING_INDEX(" + norm + ", '-', " + std::to_string(k) + "), '-', -1)"
                  : "split_part(" + norm + ", '-', " + std::to_string(k) + ")");
  };
  auto at = [&](int from, int len) {
    return num((my ? "SUBSTRING(" : "substr(") + t + ", " + std::to_string(from) + ", " + std::to_string(len) + ")");
  };
  struct Fields {
    std::string year, month, day, hour = "0", minute = "0", second = "0";
  };
  auto ok = [&](const Fields& f) {
    return "(" + calendar_day_sql(f.year, f.month, f.day) + " AND " + f.hour + " <= 23 AND " + f.minute +
           " <= 59 AND " + f.second + " <= 59)";
  };
  auto value = [&](const Fields& f) {
    if (!my) return "make_timestamp(" + f.year + ", " + f.month + ", " + f.day + ", " + f.hour + ", " + f.minute + ", " +
                    f.second + ")";
    auto pad = [](const std::string& v, int w) { return "LPAD(" + v + ", " + std::to_string(w) + ", '0')"; };
    return "TIMESTAMP(CONCAT(" + pad(f.year, 4) + ", '-', " + pad(f.month, 2) + ", '-', " + pad(f.day, 2) + ", ' ', " +
           pad(f.hour, 2) + ", ':', " + pad(f.minute, 2) + ", ':', " + pad(f.second, 2) + "))";
  };
  // Matched byte for byte: MySQL's REGEXP follows the column's collation, which may ignore case.
  const std::string subject = my ? "CAST(" + t + " AS BINARY) REGEXP " : t + " ~ ";
  std::string out = "CASE";
  auto form = [&](const std::string& re, std::initializer_list<Fields> tries) {
    out += " WHEN " + subject + "'^" + re + "$' THEN CASE";
    for (const Fields& f : tries) out += " WHEN " + ok(f) + " THEN " + value(f);
    out += " END";
  };
  const Fields ymd_hms{part(1), part(2), part(3), part(4), part(5), part(6)};
  const Fields dmy_hms{part(3), part(2), part(1), part(4), part(5), part(6)};
  const Fields mdy_hms{part(3), part(1), part(2), part(4), part(5), part(6)};
  const std::string time = n + ":" + n + ":" + n;
  form(y + "-" + n + "-" + n + " " + time, {ymd_hms});
  form(y + "/" + n + "/" + n + " " + time, {ymd_hms});
  form(y + "-" + n + "-" + n + "T" + time, {ymd_hms});
  form(y + "-" + n + "-" + n + " " + n + ":" + n, {Fields{part(1), part(2), part(3), part(4), part(5)}});
  form(n + "/" + n + "/" + y + " " + time, {dmy_hms, mdy_hms});
  form(y + "-" + n + "-" + n, {Fields{part(1), part(2), part(3)}});
  form(y + "/" + n + "/" + n, {Fields{part(1), part(2), part(3)}});
  form(n + "/" + n + "/" + y, {Fields{part(3), part(2), part(1)}, Fields{part(3), part(1), part(2)}});
  form("[0-9]{8}", {Fields{at(1, 4), at(5, 2), at(7, 2)}});
  form("[0-9]{7}", {Fields{at(1, 4), at(5, 2), at(7, 1)}});
  // A day serial counts from 1899-12-30, its fraction (the time of day) left out.
  const std::string serial = my ? "CAST(" + t + " AS DECIMAL(20, 10))" : "(" + t + ")::numeric";
  out += " WHEN " + subject + "'^[0-9]{5}([.][0-9]*)?$' THEN CASE WHEN " + serial + " >= 20000 AND " + serial +
         " < 60000 THEN " +
         (my ? "TIMESTAMP(DATE_ADD(DATE '1899-12-30', INTERVAL FLOOR(" + serial + ") DAY))"
             : "(date '1899-12-30' + floor(" + serial + ")::int)::timestamp") +
         " END";
  return out + " ELSE NULL END";
}

namespace {

// The fill from a neighbour as its UPDATE or, given the row identity to select first, as the query
// of the rows it changes and the value each one gets.
F fill_from_neighbour_frag(DbEngine e, std::string_view table, std::string_view column, std::string_view marker,
                           bool ascending, const std::vector<std::string>& keys, const std::string* identity) {
  const F qt = ident(e, table), qc = ident(e, column), x = text_of(e, column);
  const std::string qc_text = quote_ident(e, column);
  std::string u;
  switch (e) {
    case DbEngine::Mysql: u = "CONVERT(u." + qc_text + ", CHAR)"; break;
    case DbEngine::Postgres: u = "(u." + qc_text + ")::text"; break;
    case DbEngine::SqlServer: u = "CONVERT(nvarchar(max), u." + qc_text + ")"; break;
  }
  const F uqc = F::raw("u." + qc_text);
  // A cell is blank when it is NULL or its text, trimmed of the white space around it (blanks,
  // tabs and line ends, as on a replica), is empty or the marker exactly: byte for byte, not
  // equal under the column's collation (MariaDB's take "X" for "x" and "é" for "e").
  auto blank = [&](const F& cell, const F& text) {
    F t;
    switch (e) {
      case DbEngine::Postgres: t = F::format("btrim({}, {})", {text, F::value(" \t\n\r\f\v")}); break;
      case DbEngine::Mysql:
        // A run of white space is tried from its start only, so a long one inside costs its length.
        t = F::format("REGEXP_REPLACE({}, {}, '')",
                      {text, F::value("\\A[ \t\n\r\f\v]++|(?<![ \t\n\r\f\v])[ \t\n\r\f\v]++\\z")});
        break;
      case DbEngine::SqlServer: t = F::format("LTRIM(RTRIM({}))", {text}); break;
    }
    const F empty = e == DbEngine::SqlServer ? F::format("{} = ''", {t}) : F::format("LENGTH({}) = 0", {t});
    if (marker.empty()) return F::format("({} IS NULL OR {})", {cell, empty});
    const F same = e == DbEngine::Mysql ? F::format("CAST({} AS BINARY) = CAST({} AS BINARY)", {t, F::value(marker)})
                                        : F::format("{} = {}", {t, F::value(marker)});
    return F::format("({} IS NULL OR {} OR {})", {cell, same, empty});
  };
  const F b = blank(qc, x);
  // MySQL carries the neighbour's value itself, not its text: the text of a FLOAT shows six digits.
  const F v = F::format("CASE WHEN {} THEN NULL ELSE {} END", {b, e == DbEngine::Mysql ? qc : x});
  const F ub = blank(uqc, F::raw(u));
  const F d = F::raw(ascending ? "ASC" : "DESC");
  const bool by_ctid = keys.empty() && e == DbEngine::Postgres;
  const F k = F::raw(by_ctid ? "ctid" : joined_keys(e, keys));
  const F key_list = F::raw(joined_keys(e, keys));
  const F j = F::raw(join_key_conditions(e, "u", "x", keys));
  switch (e) {
    case DbEngine::Mysql: {
      const F x_rows = F::format(
          "( SELECT {}, MAX(v) OVER (PARTITION BY grp) AS fill_v FROM ( SELECT {}, {} AS v, SUM(CASE WHEN {} THEN 0 "
          "ELSE 1 END) OVER (ORDER BY {} {}) AS grp FROM {} ) s ) x",
          {key_list, key_list, v, b, k, d, qt});
      if (identity)
        return F::format("SELECT {}x.fill_v FROM {} AS u INNER JOIN {} ON {} WHERE {} AND x.fill_v IS NOT NULL",
                         {F::raw(*identity), qt, x_rows, j, ub});
      return F::format("UPDATE {} AS u INNER JOIN {} ON {} SET {} = x.fill_v WHERE {} AND x.fill_v IS NOT NULL",
                       {qt, x_rows, j, uqc, ub});
    }
    case DbEngine::Postgres: {
      const F x_rows = F::format(
          "( SELECT ctid AS rid, MAX(v) OVER (PARTITION BY grp) AS fill_v FROM ( SELECT ctid, {} AS v, SUM(CASE WHEN "
          "{} THEN 0 ELSE 1 END) OVER (ORDER BY {} {}) AS grp FROM {} ) s ) x",
          {v, b, k, d, qt});
      if (identity)
        return F::format("SELECT {}x.fill_v FROM {} AS u, {} WHERE u.ctid = x.rid AND {} AND x.fill_v IS NOT NULL",
                         {F::raw(*identity), qt, x_rows, ub});
      return F::format("UPDATE {} AS u SET {} = {} FROM {} WHERE u.ctid = x.rid AND {} AND x.fill_v IS NOT NULL",
                       {qt, qc, as_column_type(e, table, column, F::raw("x.fill_v")), x_rows, ub});
    }
    case DbEngine::SqlServer:
      return F::format(
                 "UPDATE u SET {} = x.fill_v FROM {} AS u INNER JOIN ( SELECT {}, MAX(v) OVER (PARTITION BY grp) AS "
                 "fill_v FROM ( SELECT {}, {} AS v, SUM(CASE WHEN {} THEN 0 ELSE 1 END) OVER (ORDER BY {} {}) AS grp "
                 "FROM {} ) s ) x ON {} WHERE {} AND x.fill_v IS NOT NULL",
                 {qc, qt, key_list, key_list, v, b, k, d, qt, j, ub});
  }
  return {};
}

}  // namespace

BoundSql fill_from_neighbour_sql(DbEngine e, std::string_view table, std::string_view column,
                                 std::string_view marker, bool ascending, const std::vector<std::string>& keys) {
  return fill_from_neighbour_frag(e, table, column, marker, ascending, keys, nullptr).render(e);
}

namespace {

// Whether trimming changes the cell.
F trim_changes(DbEngine e, std::string_view column) {
  // The texts are compared byte by byte: under a PAD SPACE collation (MariaDB's) 'a ' equals 'a'
  // and '   ' equals ''.
  return e == DbEngine::Mysql ? F::format("CAST({} AS BINARY) <> CAST({} AS BINARY)",
                                                     {trimmed(e, column), text_of(e, column)})
                    : e == DbEngine::SqlServer
                        ? F::format("CAST({} AS varbinary(max)) <> CAST({} AS varbinary(max))",
                                    {trimmed(e, column), text_of(e, column)})
                        : F::format("{} <> {}", {trimmed(e, column), text_of(e, column)});
}

}  // namespace

BoundSql trim_sql(DbEngine e, std::string_view table, std::string_view column) {
  return F::format("UPDATE {} SET {} = {} WHERE {} IS NOT NULL AND {}",
                   {ident(e, table), ident(e, column), as_column_type(e, table, column, trimmed(e, column)),
                    ident(e, column), trim_changes(e, column)})
      .render(e);
}

Result<std::vector<JsonPathSegment>> parse_json_path(std::string_view raw) {
  const std::string_view path = trim(raw);
  if (path.empty()) return fail(kFormulaEmpty);
  std::vector<JsonPathSegment> out;
  std::size_t i = 0;
  while (i < path.size()) {
    const char c = path[i];
    if (c == '.') {
      ++i;
      continue;
    }
    if (c == '[') {
      ++i;
      if (i < path.size() && (path[i] == '"' || path[i] == '\'')) {
        const char q = path[i++];
        const std::size_t close = path.find(q, i);
        const std::size_t end = close == std::string_view::npos ? path.size() : close;
        out.push_back({false, std::string(path.substr(i, end - i))});
        i = end;
        if (i < path.size()) ++i;                        // the closing quote
        if (i < path.size() && path[i] == ']') ++i;
        continue;
      }
      std::size_t end = i;
      while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
      out.push_back({true, std::string(path.substr(i, end - i))});
      i = end;
      if (i < path.size() && path[i] == ']') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      // A key in quotes without brackets ("data.\"first name\"", "data.'first name'"), read as the
      // bracketed form is.
      const char q = path[i++];
      const std::size_t close = path.find(q, i);
      const std::size_t end = close == std::string_view::npos ? path.size() : close;
      out.push_back({false, std::string(path.substr(i, end - i))});
      i = end;
      if (i < path.size()) ++i;
      continue;
    }
    // A plain key: the longest run of letters, digits, "$" and "_".
    std::size_t end = i;
    while (end < path.size()) {
      std::size_t next = end;
      const char32_t cp = utf8_next(path, next);
      if (!(cp == '$' || cp == '_' || is_alnum(cp))) break;
      end = next;
    }
    if (end == i) return fail(kFormulaEmpty);
    out.push_back({false, std::string(path.substr(i, end - i))});
    i = end;
  }
  return out;
}

std::string json_path_text(const std::vector<JsonPathSegment>& segments) {
  std::string out = "$";
  for (const auto& s : segments) {
    if (s.index) {
      out += "[" + s.text + "]";
      continue;
    }
    // A key of letters, digits, "_" and "$" is written as it is; any other (a blank, a dot, a
    // quote) goes in double quotes, so the server reads the same key.
    const bool plain = !s.text.empty() && std::all_of(s.text.begin(), s.text.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u >= 0x80 || std::isalnum(u) || c == '_' || c == '$';
    });
    if (plain) {
      out += "." + s.text;
      continue;
    }
    out += ".\"";
    for (char c : s.text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

namespace {

// A cell of nothing but blanks holds no JSON to read: it gives the empty text, as a NULL cell
// does and as a replica reads it (the blanks are those `trim` removes).
F blank_cell(DbEngine e, const F& s) {
  return F::format(e == DbEngine::Postgres ? "{} ~ {}" : "{} REGEXP {}", {s, F::value("^[ \t\n\r\f\v]*$")});
}

}  // namespace

namespace {

NewColumnFill json_fill(DbEngine e, std::string_view source_column, const std::vector<JsonPathSegment>& segments) {
  const F s = text_of(e, source_column);
  F value;
  switch (e) {
    case DbEngine::Mysql: {
      // A key an object holds more than once gives its last value, as on PostgreSQL and a
      // replica: MariaDB's path takes the first, but given the path twice it lists every match
      // in order, and the last of the list is the one taken. MariaDB 10.11 answers "$[last]" as
      // a constant path for the first row alone (NULL on later rows), so the path is made of
      // the cell (an empty text of it) and read again for each row.
      const F last = F::format("CONCAT('$[last]', LEFT({}, 0))", {s});
      F at = s;
      for (const auto& seg : segments) {
        if (seg.index) {
          at = F::format("JSON_EXTRACT({}, {})", {at, F::value("$[" + seg.text + "]")});
        } else {
          const F step = F::value(json_path_text({seg}));
          at = F::format("JSON_EXTRACT(JSON_EXTRACT({}, {}, {}), {})", {at, step, step, last});
        }
      }
      // A JSON null gives the empty text, as on PostgreSQL and a replica (not the word null).
      // An array or an object is its text without the blanks between tokens (a string's own
      // blanks stay), as on PostgreSQL and a replica.
      const F compact = F::format("REGEXP_REPLACE({}, {}, {})",
                                  {at, F::value("(\"(?:[^\"\\\\]++|\\\\.)*+\")|[ \t\n\r]+"),
                                   F::value("\\1")});
      value = F::format("CASE WHEN {} THEN '' ELSE CASE JSON_TYPE({}) WHEN 'NULL' THEN '' WHEN 'ARRAY' "
                        "THEN {} WHEN 'OBJECT' THEN {} ELSE IFNULL(JSON_UNQUOTE({}), '') END END",
                        {blank_cell(e, s), at, compact, compact, at});
      break;
    }
    case DbEngine::Postgres: {
      F array = F::raw("ARRAY[");
      for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i) array += F::raw(", ");
        // A bound value needs its type named inside an array constructor.
        array += F::format("{}::text", {F::value(segments[i].text)});
      }
      array += F::raw("]::text[]");
      // json, not jsonb: a number comes back as it is written (jsonb would give 1e2 as 100). An
      // array or an object is its text without the blanks between tokens.
      value = F::format("CASE WHEN {} THEN '' WHEN json_typeof(({})::json #> {}) IN ('array', 'object') THEN "
                        "regexp_replace(({})::json #>> {}, {}, {}, 'g') ELSE COALESCE(({})::json #>> {}, '') END",
                        {blank_cell(e, s), s, array, s, array, F::value("(\"(?:[^\"\\\\]|\\\\.)*\")|[ \t\n\r]+"),
                         F::value("\\1"), s, array});
      break;
    }
    case DbEngine::SqlServer:
      value = F::format("ISNULL(JSON_VALUE({}, {}), '')", {s, F::value(json_path_text(segments))});
      break;
  }
  // MySQL and SQL Server stop the whole statement at a cell that holds no JSON: such cells are
  // left alone (their new cell stays NULL) and the others are filled.
  NewColumnFill fill{value, std::nullopt};
  if (e == DbEngine::Mysql) fill.where = F::format("{} IS NULL OR JSON_VALID({}) OR {}", {s, s, blank_cell(e, s)});
  if (e == DbEngine::SqlServer) fill.where = F::format("{} IS NULL OR ISJSON({}) = 1", {s, s});
  return fill;
}

}  // namespace

BoundSql update_json_column_sql(DbEngine e, std::string_view table, std::string_view source_column,
                                std::string_view new_column, const std::vector<JsonPathSegment>& segments) {
  return fill_statement(e, table, new_column, json_fill(e, source_column, segments));
}

std::optional<std::string> json_invalid_count_sql(DbEngine e, std::string_view table, std::string_view source_column) {
  const std::string s = cast_to_text_sql(e, source_column);
  const std::string t = quote_ident(e, table);
  switch (e) {
    case DbEngine::Mysql:
      return "SELECT COUNT(*) FROM " + t + " WHERE " + s + " IS NOT NULL AND NOT JSON_VALID(" + s + ") AND " + s +
             " NOT REGEXP '^[ \t\n\r\f\v]*$'";
    case DbEngine::SqlServer:
      return "SELECT COUNT(*) FROM " + t + " WHERE " + s + " IS NOT NULL AND ISJSON(" + s + ") = 0";
    case DbEngine::Postgres: break;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> live_column_types(const LiveTable& table) {
  const auto hex = hex_upper;
  std::string sql;
  // Names travel as hex: they cannot change the statement.
  if (table.engine == DbEngine::Mysql)
    sql = "SELECT COLUMN_NAME, COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = CONVERT(X'" +
          hex(table.database) + "' USING utf8mb4) AND TABLE_NAME = CONVERT(X'" + hex(table.table) + "' USING utf8mb4)";
  else if (table.engine == DbEngine::Postgres)
    sql = "SELECT a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_attribute a WHERE a.attrelid = "
          "to_regclass(quote_ident(convert_from(decode('" + hex(table.table) + "', 'hex'), 'UTF8'))) "
          "AND a.attnum > 0 AND NOT a.attisdropped";
  else
    return {};
  auto r = query_rows(table.params, table.database, sql, 10000);
  std::vector<std::pair<std::string, std::string>> out;
  if (!r) return out;
  for (const auto& row : r->rows)
    if (row.size() >= 2) out.emplace_back(row[0], row[1]);
  return out;
}

Result<std::uint64_t> live_fill_blanks(const LiveTable& table, std::string_view column, std::string_view value) {
  const BoundSql fill = fill_blanks_sql(table.engine, table.table, column, value);
  if (table.engine == DbEngine::SqlServer) return run(table, fill);
  // The value goes first into a temporary column of the same type, where the server compares
  // what it stored with the text given; only then are the blanks filled.
  auto steps = column_check_steps(table, column, {std::string(value)}, [&](const std::string& given, const std::string& stored) {
    return tr_fmt(AppLocale::En, TextKey::column_value_the_server_would, {std::string(column), given, stored});
  });
  if (!steps) return fail(steps.error());
  steps->push_back(TxStep{fill, {}, nullptr});
  return run_steps(table, std::move(*steps));
}

Result<std::uint64_t> live_fill_from_neighbour(const LiveTable& table, std::string_view column,
                                               std::string_view blank_marker, bool ascending) {
  std::vector<std::string> keys;
  if (table.engine == DbEngine::Postgres) {
    auto pk = primary_key_columns(table.params, table.database, table.table);
    if (!pk) return fail(pk.error());
    keys = std::move(*pk);
  } else {
    auto pk = require_primary_key(table);
    if (!pk) return fail(pk.error());
    keys = std::move(*pk);
  }
  const DbEngine e = table.engine;
  return run_in_place(
      table, column, e == DbEngine::Mysql,
      [&](const std::string& identity) {
        return fill_from_neighbour_frag(e, table.table, column, blank_marker, ascending, keys, &identity);
      },
      fill_from_neighbour_sql(e, table.table, column, blank_marker, ascending, keys));
}

Result<std::uint64_t> live_trim(const LiveTable& table, std::string_view column) {
  const DbEngine e = table.engine;
  return run_in_place(
      table, column, false,
      [&](const std::string& identity) {
        F meant = F::raw("SELECT " + identity);
        meant += trimmed(e, column);
        meant += F::raw(" FROM " + quote_ident(e, table.table) + " AS u WHERE " + quote_ident(e, column) +
                        " IS NOT NULL AND ");
        meant += trim_changes(e, column);
        return meant;
      },
      trim_sql(e, table.table, column));
}

Result<std::uint64_t> live_update_column(const LiveTable& table, std::string_view source_column,
                                         std::string_view new_column, std::string_view path,
                                         std::uint64_t* left_alone) {
  auto segments = parse_json_path(path);
  if (!segments) return fail(segments.error());
  auto changed = add_and_fill(table, new_column, json_fill(table.engine, source_column, *segments));
  if (!changed) return changed;
  if (left_alone) {
    *left_alone = 0;
    if (auto sql = json_invalid_count_sql(table.engine, table.table, source_column)) {
      auto n = count_rows(table.params, table.database, *sql);
      if (!n) return fail(n.error());
      *left_alone = *n;
    }
  }
  return changed;
}

namespace {

// The white space a split part is trimmed of, as a replica trims it (Unicode White_Space).
std::vector<char32_t> white_space_scalars() {
  std::vector<char32_t> out;
  for (char32_t c = 0; c <= 0x3000; ++c)
    if (lists::is_unicode_space(c)) out.push_back(c);
  return out;
}

// Those scalars as a bracket expression's contents: the characters themselves (UTF-8), or each as
// a backslash, "u" and four hex digits, which a database in an encoding other than UTF-8 takes too.
std::string white_space_class(bool escaped) {
  std::string out;
  for (char32_t c : white_space_scalars()) {
    if (!escaped) {
      utf8_append(out, c);
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
    out += hex;
  }
  return out;
}

// A regular expression that matches `text` as it stands: each ASCII punctuation escaped.
std::string regex_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80 && !std::isalnum(static_cast<unsigned char>(c))) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

namespace {

NewColumnFill split_fill(DbEngine e, std::string_view source_column, std::string_view delimiter, bool take_first,
                         std::uint32_t count, bool trim) {
  // Every row gets a value: a NULL cell splits as the empty text, and no part is kept of any cell
  // when the count is 0, as on a replica.
  if (count == 0) return NewColumnFill{F::raw("''"), std::nullopt};
  const F src = e == DbEngine::Postgres ? F::format("COALESCE({}, '')", {text_of(e, source_column)})
                : e == DbEngine::Mysql  ? F::format("IFNULL({}, '')", {text_of(e, source_column)})
                                        : F::format("ISNULL({}, N'')", {text_of(e, source_column)});
  const F dl = F::value(delimiter);  // bound wherever it appears
  const std::string n = std::to_string(count);
  // SQL Server trims each part with TRIM(characters FROM …) over the same white space.
  std::string ms_chars;
  for (char32_t c : white_space_scalars())
    ms_chars += (ms_chars.empty() ? "NCHAR(" : " + NCHAR(") + std::to_string(static_cast<std::uint32_t>(c)) + ")";
  const F ms_space = F::raw(ms_chars);
  auto ms_trim = [&](const F& part) { return trim ? F::format("TRIM({} FROM {})", {ms_space, part}) : part; };
  F value;
  switch (e) {
    case DbEngine::Mysql:
      value = F::format("SUBSTRING_INDEX({}, {}, " + std::string(take_first ? "" : "-") + n + ")", {src, dl});
      if (trim) {
        // Each part kept is trimmed: white space at both ends of the text and on both sides of
        // every delimiter goes. A white space character where a delimiter starts is that
        // delimiter's (a blank or a tab delimiter keeps its empty parts), and the comparison is
        // exact whatever the column's collation. A run of white space is tried from its start
        // only (the lookbehinds) and never given back (possessive): tried from each of its
        // characters, a long run inside a part cost the square of its length.
        const std::string ws = "(?:(?!" + regex_literal(delimiter) + ")[" + white_space_class(false) + "])";
        const std::string pattern = "(?-i)\\A" + ws + "++|(?<!" + ws + ")" + ws + "++\\z|(?:(?<!" + ws + ")" + ws +
                                    "++)?(" + regex_literal(delimiter) + ")" + ws + "*+";
        value = F::format("REGEXP_REPLACE({}, {}, {})", {value, F::value(pattern), F::value("\\1")});
      }
      break;
    case DbEngine::Postgres: {
      const F parts =
          take_first ? F::format("(string_to_array({}, {}))[1:" + n + "]", {src, dl})
                     : F::format("(string_to_array({}, {}))[GREATEST(1, array_length(string_to_array({}, {}), 1) - " +
                                     n + " + 1):]",
                                 {src, dl, src, dl});
      if (trim) {
        // Each part trimmed on its own, kept in its place.
        const std::string ws = "[" + white_space_class(true) + "]";
        value = F::format("array_to_string(ARRAY(SELECT regexp_replace(p, {}, '', 'g') FROM unnest({}) WITH "
                          "ORDINALITY AS u(p, i) ORDER BY i), {})",
                          {F::value("^" + ws + "+|" + ws + "+$"), parts, dl});
      } else {
        value = F::format("array_to_string({}, {})", {parts, dl});
      }
      break;
    }
    case DbEngine::SqlServer:
      if (n != "1") {
        const F filter = take_first ? F::raw("ordinal <= " + n)
                                    : F::format("ordinal > (SELECT COUNT(*) FROM STRING_SPLIT({}, {}, 1)) - " + n, {src, dl});
        value = F::format("ISNULL((SELECT STRING_AGG({}, {}) WITHIN GROUP (ORDER BY ordinal) FROM STRING_SPLIT({}, {}, "
                          "1) WHERE {}), N'')",
                          {ms_trim(F::raw("value")), dl, src, dl, filter});
      } else if (take_first) {
        value = ms_trim(F::format("CASE WHEN CHARINDEX({}, {}) = 0 THEN {} ELSE LEFT({}, CHARINDEX({}, {}) - 1) END",
                                  {dl, src, src, src, dl, src}));
      } else {
        // The last part: what follows the delimiter's last occurrence, found reversed in the
        // reversed text (a delimiter of several characters reversed too).
        value = ms_trim(F::format("CASE WHEN CHARINDEX(REVERSE({}), REVERSE({})) = 0 THEN {} ELSE RIGHT({}, "
                                  "CHARINDEX(REVERSE({}), REVERSE({})) - 1) END",
                                  {dl, src, src, src, dl, src}));
      }
      break;
  }
  return NewColumnFill{value, std::nullopt};
}

NewColumnFill concat_fill(DbEngine e, const std::vector<std::string>& columns, std::string_view separator) {
  F value = F::raw(e == DbEngine::Postgres ? "" : "CONCAT(");
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) {
      value += F::raw(e == DbEngine::Postgres ? " || " : ", ");
      value += F::value(separator);
      value += F::raw(e == DbEngine::Postgres ? " || " : ", ");
    }
    value += F::format("COALESCE({}, '')", {text_of(e, columns[i])});
  }
  if (e != DbEngine::Postgres) value += F::raw(")");
  return NewColumnFill{value, std::nullopt};
}

}  // namespace

BoundSql split_column_sql(DbEngine e, std::string_view table, std::string_view source_column,
                          std::string_view new_column, std::string_view delimiter, bool take_first, std::uint32_t count,
                          bool trim) {
  return fill_statement(e, table, new_column, split_fill(e, source_column, delimiter, take_first, count, trim));
}

BoundSql concat_columns_sql(DbEngine e, std::string_view table, std::string_view new_column,
                            const std::vector<std::string>& columns, std::string_view separator) {
  return fill_statement(e, table, new_column, concat_fill(e, columns, separator));
}

Result<std::uint64_t> live_split_column(const LiveTable& table, std::string_view source_column,
                                        std::string_view new_column, std::string_view delimiter, bool take_first,
                                        std::uint32_t count, bool trim) {
  if (delimiter.empty()) return fail("Delimiter cannot be empty.");
  return add_and_fill(table, new_column, split_fill(table.engine, source_column, delimiter, take_first, count, trim));
}

Result<std::uint64_t> live_concat_columns(const LiveTable& table, std::string_view new_column,
                                          const std::vector<std::string>& columns, std::string_view separator) {
  return add_and_fill(table, new_column, concat_fill(table.engine, columns, separator));
}

}  // namespace wd::sql_pier
