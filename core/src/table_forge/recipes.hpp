#pragma once
// Column recipes on a replica table: a new TEXT column filled for every row from the row's
// cells — the first or last parts of a delimited cell, a value read from JSON text by a path
// formula, or several columns joined with one delimiter.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wd::table_forge {

enum class RecipeKind : std::uint8_t { Split = 0, ExtractJson = 1, Join = 2 };

struct Recipe {
  RecipeKind kind = RecipeKind::Split;
  std::string source_column;              // split and JSON
  std::vector<std::string> join_columns;  // join, in order
  std::string delimiter = ",";            // split and join
  std::uint32_t part_count = 1;           // split: parts kept
  bool take_last = false;
  bool trim_parts = true;
  std::string json_path;                  // JSON
  std::string suffix;                     // blank: "_1"
};

// The join recipe's delimiter choices: "," ";" Tab "|" or a custom text.
enum class JoinDelimiter : std::uint8_t { Comma = 0, Semicolon = 1, Tab = 2, Pipe = 3, Custom = 4 };
// The delimiter a choice gives; the custom one is `custom` as typed, possibly empty.
std::string join_delimiter_text(JoinDelimiter choice, std::string_view custom);

// The new column's name: the source (or first joined) column and the suffix ("_1" when blank).
std::string recipe_column_name(const Recipe& r);

// Whether a recipe can run on a table with these columns: its columns are the table's (byte for
// byte), its new column is not (letter case aside), a join has two columns, a split a delimiter and
// an extraction a path. The error says which, in that order.
Status check_recipe(const Recipe& r, const std::vector<std::string>& columns);

// The first (or last) `count` parts of a text cut at every delimiter, joined with it again;
// an empty delimiter keeps the text.
std::string split_cell_parts(std::string_view text, std::string_view delimiter, bool take_last,
                             std::uint32_t count, bool trim);
// The value at a path formula ("a.b[0]", "['key']") in a cell's JSON text: strings as they are,
// numbers and booleans as JSON writes them, null empty, arrays and objects as compact JSON; the
// empty text when the cell is no JSON or the path finds nothing. A blank formula is an error.
Result<std::string> recipe_formula_value(std::string_view cell, std::string_view formula);

// Adds the column and fills it in one transaction (nothing changes on failure). Returns the
// number of rows written. Errors: those of `check_recipe`, "Open database failed: {}",
// "Query failed: {}", "Update failed: {}".
Result<std::uint64_t> run_recipe_replica(const std::string& path, const std::string& table, const Recipe& recipe);

}  // namespace wd::table_forge
