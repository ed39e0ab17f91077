/*
 * Builds the SQL by which the server itself compares the values it stored with the texts given for
 * them. Column types are first read from the server's catalog, one record per column, and each
 * record then picks the form of the comparison. The comparison runs on a temporary table that
 * holds each value twice, once in the column's type and once as given. Its steps depend on order:
 * create the table, fill it, then ask for the first difference. The creating, filling and checking
 * statements build the extra column names from the same constants, so those must change together.
 */
#include "sql_pier/kept_values.hpp"

#include <algorithm>
#include <cctype>

#include "common/text.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/sql_text.hpp"

namespace wd::sql_pier {

namespace {

std::string hex(std::string_view text) { return hex_upper(text); }

std::string lower(std::string s) {
  // std::tolower is undefined for a negative char, which a byte above 127 can be, hence the detour
  // over unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The type a PostgreSQL given text is read as for one scalar type: blank-padded and bit strings
// keep their length open (their bare names mean a length of one).
std::string pg_read_type(const std::string& typname, const std::string& formatted) {
  if (typname == "bpchar") return "bpchar";
  if (typname == "bit" || typname == "varbit") return "varbit";
  // A date drops a time of day, a timestamp without a zone drops the zone given with it: both are
  // compared as the instant the text names.
  if (typname == "date") return "timestamp without time zone";
  // Given '2024-05-01 10:00+05', the column keeps 10:00 without the zone. The stored value is then
  // read in the session's zone, so the two agree only if that zone has the same offset at that
  // time.
  if (typname == "timestamp") return "timestamp with time zone";
  return formatted;
}

}  // namespace

// Runs one catalog query per engine and maps its rows to records. For PostgreSQL the recursive
// part adds a row for each step down a domain, and the outer WHERE keeps the step that is no
// longer a domain. An engine that is neither of the two gets an empty list, for which compare_of
// answers with a comparison by text.
Result<std::vector<ColumnCompare>> live_column_compares(const LiveTable& table) {
  std::string sql;
  // Names travel as hex: they cannot change the statement.
  if (table.engine == DbEngine::Mysql) {
    sql = "SELECT COLUMN_NAME, DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = CONVERT(X'" +
          hex(table.database) + "' USING utf8mb4) AND TABLE_NAME = CONVERT(X'" + hex(table.table) +
          "' USING utf8mb4) ORDER BY ORDINAL_POSITION";
  } else if (table.engine == DbEngine::Postgres) {
    // A domain is followed down to its base type; an array compares by its element's type.
    sql = "WITH RECURSIVE d(attnum, attname, oid, depth) AS (SELECT a.attnum, a.attname, a.atttypid, 0 FROM "
          "pg_attribute a WHERE a.attrelid = to_regclass(quote_ident(convert_from(decode('" +
          hex(table.table) +
          "', 'hex'), 'UTF8'))) AND a.attnum > 0 AND NOT a.attisdropped UNION ALL SELECT d.attnum, d.attname, "
          "t.typbasetype, d.depth + 1 FROM d JOIN pg_type t ON t.oid = d.oid WHERE t.typtype = 'd') "
          "SELECT d.attname, t.typname, format_type(t.oid, NULL), COALESCE(e.typname, ''), "
          "COALESCE(format_type(e.oid, NULL), ''), EXISTS (SELECT 1 FROM pg_operator o WHERE o.oprname = '=' AND "
          "o.oprleft = COALESCE(e.oid, t.oid) AND o.oprright = COALESCE(e.oid, t.oid)) FROM d JOIN pg_type t ON "
          "t.oid = d.oid LEFT JOIN pg_type e ON t.typcategory = 'A' AND t.typelem <> 0 AND e.oid = t.typelem "
          "WHERE t.typtype <> 'd' ORDER BY d.attnum";
  } else {
    return std::vector<ColumnCompare>{};
  }
  auto r = query_rows(table.params, table.database, sql, 100000);
  if (!r) return fail(r.error());
  std::vector<ColumnCompare> out;
  // Cells are read by position, so they must follow the SELECT lists above. Both engines give the
  // name and the type name first; PostgreSQL adds the formatted type, the element's type name, the
  // element's formatted type and whether an equality operator exists.
  for (const auto& row : r->rows) {
    ColumnCompare c;
    c.name = row.at(0);
    if (table.engine == DbEngine::Mysql) {
      c.kind = lower(row.at(1));
    } else {
      // The query turns a missing element type into an empty text, so a filled cell marks an
      // array.
      const bool array = !row.at(3).empty();
      const std::string& typname = array ? row.at(3) : row.at(1);
      // An int4[] column has the element "int4", formatted as "integer", and gets the kind
      // "integer[]".
      c.kind = pg_read_type(typname, array ? row.at(4) : row.at(2)) + (array ? "[]" : "");
      c.money = typname == "money";
      // A type such as json has no "=" operator, and comparing it directly would make the whole
      // check statement fail.
      c.by_text = row.at(5) != "t" && row.at(5) != "true";
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Matches the name exactly and returns a copy, so the result does not depend on the list staying
// alive.
ColumnCompare compare_of(const std::vector<ColumnCompare>& columns, std::string_view name) {
  auto it = std::find_if(columns.begin(), columns.end(), [&](const ColumnCompare& c) { return c.name == name; });
  if (it != columns.end()) return *it;
  ColumnCompare c;
  c.name = std::string(name);
  c.kind = "text";
  c.by_text = true;
  return c;
}

// Both expressions are pasted into the SQL as they are, so the caller must pass quoted identifiers
// or finished SQL. The COALESCE around the condition matters because first_difference_sql negates
// it: NOT NULL is NULL again, and a value that was stored as NULL would drop out of the result
// unnoticed.
std::string kept_value_sql(DbEngine e, const ColumnCompare& c, const std::string& stored, const std::string& given) {
  std::string cond;
  if (e == DbEngine::Postgres) {
    const bool array = c.kind.size() > 2 && c.kind.ends_with("[]");
    if (c.money) {
      // Money reads a plain number rounded to its cents: such a text is compared as the number it is.
      const std::string plain = array ? "'^[{}0-9eE.,+[:space:]-]*$'"
                                     : "'^[[:space:]]*[-+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?[[:space:]]*$'";
      const std::string num = array ? "numeric[]" : "numeric";
      // With '12.345' given and 12.35 stored, the numbers differ and the rounding shows; cast to
      // money, both sides would be equal. A text such as '$12.34' fails the pattern and takes the
      // ELSE branch, since a cast to numeric would raise an error.
      cond = "CASE WHEN (" + given + ") ~ " + plain + " THEN (" + stored + ")::" + num + " = (" + given + ")::" + num +
             " ELSE (" + stored + ") = (" + given + ")::" + c.kind + " END";
    } else if (c.by_text) {
      // The given text goes through the type before it becomes text again, so both sides have the
      // type's own spelling: for a point, '(1, 2)' and '(1,2)' are equal.
      cond = "((" + given + ")::" + c.kind + ")::text = (" + stored + ")::text";
    } else {
      // The kind carries no length or precision. For a numeric(5,2) column given '1.234', the
      // stored 1.23 is compared with 1.234 and found different.
      cond = "(" + stored + ")::" + c.kind + " = (" + given + ")::" + c.kind;
    }
    return "COALESCE(" + cond + ", false)";
  }
  // MySQL and MariaDB.
  const std::string& k = c.kind;
  auto is = [&](std::initializer_list<const char*> kinds) {
    return std::any_of(kinds.begin(), kinds.end(), [&](const char* x) { return k == x; });
  };
  if (is({"tinyint", "smallint", "mediumint", "int", "integer", "bigint", "decimal", "numeric", "year"})) {
    // As a double, then exactly as a decimal where the text is a plain decimal number (a double
    // holds no more than 17 digits).
    cond = "(" + stored + ") = CAST(" + given + " AS DOUBLE) AND (" + given +
           " NOT REGEXP '^[[:space:]]*[-+]?[0-9]*[.]?[0-9]*[[:space:]]*$' OR (" + stored + ") = CAST(" + given +
           " AS DECIMAL(65,30)))";
  } else if (is({"float"})) {
    // A FLOAT column holds 0.1 as the nearest single-precision number, which is not the double
    // 0.1, so the text is rounded the same way first.
    cond = "(" + stored + ") = CAST(" + given + " AS FLOAT)";
  } else if (is({"double", "real", "double precision"})) {
    cond = "(" + stored + ") = CAST(" + given + " AS DOUBLE)";
  } else if (is({"date", "datetime", "timestamp"})) {
    // Six fraction digits are kept on the given side, so '10:00:00.5' in a column without
    // fractions shows up as changed. A date is compared as its midnight.
    cond = "(" + stored + ") = CAST(" + given + " AS DATETIME(6))";
  } else if (is({"time"})) {
    cond = "(" + stored + ") = CAST(" + given + " AS TIME(6))";
  } else if (is({"bit"})) {
    // A bit field takes a number, or a text's bytes as the bits (how its values are exported).
    cond = "CAST(" + stored + " AS UNSIGNED) IN (CAST(" + given + " AS UNSIGNED), CAST(CONV(HEX(" + given +
           "), 16, 10) AS UNSIGNED))";
  } else if (is({"binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob"})) {
    cond = "CAST(" + stored + " AS BINARY) = CAST(" + given + " AS BINARY)";
  } else if (is({"char"})) {
    // A fixed-length text gives its trailing blanks back as padding.
    cond = "CONVERT(" + stored + " USING utf8mb4) COLLATE utf8mb4_bin = CONVERT(" + given +
           " USING utf8mb4) COLLATE utf8mb4_bin";
  } else if (is({"varchar", "tinytext", "text", "mediumtext", "longtext", "enum", "set", "json"})) {
    // Here trailing blanks count, unlike for char above, so a text that lost its last blank is a
    // difference. The binary collation also keeps upper and lower case apart.
    cond = "CONVERT(" + stored + " USING utf8mb4) COLLATE utf8mb4_nopad_bin = CONVERT(" + given +
           " USING utf8mb4) COLLATE utf8mb4_nopad_bin";
  } else {
    // A type in none of the lists above, such as geometry, is not compared: each of its values
    // counts as kept.
    return "TRUE";
  }
  return "COALESCE(" + cond + ", FALSE)";
}

std::string stored_text_sql(DbEngine e, const ColumnCompare& c, const std::string& stored) {
  if (e == DbEngine::Postgres) return "(" + stored + ")::text";
  // A bit value is shown as its number, since its raw bytes may not be readable text.
  if (c.kind == "bit") return "CAST(CAST(" + stored + " AS UNSIGNED) AS CHAR)";
  return "CONVERT(" + stored + " USING utf8mb4)";
}

// Returns two statements to run in order. The first copies column types but no rows; the second
// adds the extra columns, which a CREATE with LIKE could not do itself. For two columns these are
// the row number, then the given texts 0 and 1. The index is the position in `columns`, so
// first_difference_sql needs the same list in the same order.
std::vector<std::string> create_stage_sql(DbEngine e, std::string_view table, std::string_view stage,
                                          const std::vector<std::string>& columns, bool like_table) {
  const std::string t = quote_ident(e, table), s = quote_ident(e, stage);
  std::vector<std::string> out;
  std::string list;
  for (const auto& c : columns) list += (list.empty() ? "" : ", ") + quote_ident(e, c);
  if (e == DbEngine::Postgres)
    out.push_back("CREATE TEMPORARY TABLE " + s + " AS SELECT " + list + " FROM " + t + " WITH NO DATA");
  else if (like_table)
    out.push_back("CREATE TEMPORARY TABLE " + s + " LIKE " + t);
  else
    out.push_back("CREATE TEMPORARY TABLE " + s + " AS SELECT " + list + " FROM " + t + " LIMIT 0");
  // MySQL keeps the given values as bytes: a binary column's value is given as its bytes.
  const std::string text = e == DbEngine::Postgres ? "text" : "LONGBLOB";
  std::string alter = "ALTER TABLE " + s + " ADD COLUMN " + quote_ident(e, kStageRow) + " BIGINT";
  for (std::size_t i = 0; i < columns.size(); ++i)
    alter += ", ADD COLUMN " + quote_ident(e, kStageGiven + std::to_string(i)) + " " + text;
  out.push_back(alter);
  return out;
}

// Writes one SELECT per column, each giving at most its lowest differing row, and picks the first
// of those. If column 0 first differs in row 7 and column 1 in row 3, the answer is row 3, column
// 1.
std::string first_difference_sql(DbEngine e, std::string_view stage, const std::vector<std::string>& columns,
                                 const std::vector<ColumnCompare>& compares) {
  const std::string s = quote_ident(e, stage), row = quote_ident(e, kStageRow);
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ColumnCompare c = compare_of(compares, columns[i]);
    const std::string stored = quote_ident(e, columns[i]);
    const std::string given = quote_ident(e, kStageGiven + std::to_string(i));
    if (!out.empty()) out += " UNION ALL ";
    // Each part ordered and cut on its own, then the first of them all.
    out += "(SELECT " + row + " AS r, " + std::to_string(i) + " AS c, " + given + " AS g, " +
           stored_text_sql(e, c, stored) + " AS v FROM " + s + " WHERE NOT (" + stored + " IS NULL AND " + given + " IS NULL) AND NOT " +
           kept_value_sql(e, c, stored, given) +
           " ORDER BY " + row + " LIMIT 1)";
  }
  // Without columns there is nothing to compare, and this statement yields no row, just as a check
  // without differences does.
  if (out.empty()) return "SELECT 1 WHERE 1 = 0";
  return "SELECT r, c, g, v FROM (" + out + ") d ORDER BY r, c LIMIT 1";
}

// Reads the column types at once but only returns the other statements. They must all run in one
// session, because a temporary table is not visible outside it. With no values there is no INSERT
// and the check finds nothing.
Result<std::vector<TxStep>> column_check_steps(const LiveTable& table, std::string_view column,
                                               const std::vector<std::string>& values,
                                               const DescribeDifference& describe) {
  auto compares = live_column_compares(table);
  if (!compares) return fail(compares.error());
  const DbEngine e = table.engine;
  const std::string stage_name = "workdeck_value_check";
  const std::vector<std::string> columns{std::string(column)};
  std::vector<TxStep> out;
  for (auto& sql : create_stage_sql(e, table.table, stage_name, columns, false))
    out.push_back(TxStep{SqlFrag::raw(sql).render(e), {}, nullptr});
  const std::string head = "INSERT INTO " + quote_ident(e, stage_name) + " (" + quote_ident(e, column) + ", " +
                           quote_ident(e, kStageRow) + ", " + quote_ident(e, kStageGiven + std::string("0")) +
                           ") VALUES ";
  // Limits the size of one statement: 1201 values become INSERTs of 500, 500 and 201 rows, with
  // row numbers running on from 1 to 1201.
  constexpr std::size_t kPerStatement = 500;
  for (std::size_t begin = 0; begin < values.size(); begin += kPerStatement) {
    SqlFrag sql = SqlFrag::raw(head);
    const std::size_t end = std::min(values.size(), begin + kPerStatement);
    for (std::size_t i = begin; i < end; ++i) {
      sql += SqlFrag::raw(i == begin ? "(" : ", (");
      // The same value is written twice: here the server converts it to the column's type, and
      // below it is kept as the given text to compare with.
      sql += SqlFrag::value(values[i]);
      sql += SqlFrag::raw(", " + std::to_string(i + 1) + ", ");
      sql += SqlFrag::value(values[i]);
      sql += SqlFrag::raw(")");
    }
    out.push_back(TxStep{sql.render(e), {}, nullptr});
  }
  TxStep check{SqlFrag::raw(first_difference_sql(e, stage_name, columns, *compares)).render(e), {}, nullptr};
  // The cells follow the check's SELECT: row, column index, given, stored. `describe` is captured
  // by copy because the step outlives this call.
  check.refuse = [describe](const std::vector<std::string>& cells) -> std::string {
    if (cells.size() < 4) return {};
    return describe(cells[2], cells[3]);
  };
  out.push_back(std::move(check));
  return out;
}

}  // namespace wd::sql_pier
