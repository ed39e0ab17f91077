// Statements of the live transforms without a server: values kept apart from the text per engine,
// SQL Server's text (no server runs here), date tokens and JSON paths.
#include <gtest/gtest.h>

#include "sql_pier/live_transforms.hpp"

namespace wd::sql_pier {
namespace {

TEST(BoundStatements, ValuesNeverEnterTheText) {
  const std::string evil = "x'); DROP TABLE t; --\\";
  const auto my = fill_blanks_sql(DbEngine::Mysql, "t", "c", evil);
  EXPECT_EQ(my.text, "UPDATE `t` SET `c` = ? WHERE `c` IS NULL OR TRIM(CONVERT(`c`, CHAR)) = ''");
  EXPECT_EQ(my.values, std::vector<std::string>{evil});
  const auto pg = fill_from_neighbour_sql(DbEngine::Postgres, "t", "c", "-", true, {});
  // The column's name (its row-type field), then the source test twice and the target once, each
  // with the white space it trims and the marker.
  const std::string ws = " \t\n\r\f\v";
  EXPECT_EQ(pg.values, (std::vector<std::string>{"c", ws, "-", ws, ws, "-", ws, ws, "-", ws}));
  EXPECT_NE(pg.text.find("SET \"c\" = (json_populate_record(NULL::\"t\", json_build_object(CAST($1 AS text), x.fill_v))).\"c\""),
            std::string::npos) << pg.text;
  EXPECT_NE(pg.text.find("(\"c\" IS NULL OR btrim((\"c\")::text, $2) = $3 OR LENGTH(btrim((\"c\")::text, $4)) = 0)"),
            std::string::npos) << pg.text;
  EXPECT_NE(pg.text.find("(u.\"c\" IS NULL OR btrim((u.\"c\")::text, $8) = $9 OR"), std::string::npos) << pg.text;
  EXPECT_NE(pg.text.find("ORDER BY ctid ASC"), std::string::npos);
  // SQL Server has no binding here: a Unicode literal with the quote doubled.
  const auto ms = fill_blanks_sql(DbEngine::SqlServer, "t", "c", "it's");
  EXPECT_EQ(ms.text, "UPDATE [t] SET [c] = N'it''s' WHERE [c] IS NULL OR LTRIM(RTRIM(CONVERT(nvarchar(max), [c]))) = ''");
  EXPECT_TRUE(ms.values.empty());
}

TEST(BoundStatements, SqlServerTexts) {
  const auto fill = fill_from_neighbour_sql(DbEngine::SqlServer, "t", "c", "", false, {"id"});
  EXPECT_EQ(fill.text,
            "UPDATE u SET [c] = x.fill_v FROM [t] AS u INNER JOIN ( SELECT [id], MAX(v) OVER (PARTITION BY grp) AS "
            "fill_v FROM ( SELECT [id], CASE WHEN ([c] IS NULL OR LTRIM(RTRIM(CONVERT(nvarchar(max), [c]))) = '') "
            "THEN NULL ELSE CONVERT(nvarchar(max), [c]) END AS v, SUM(CASE WHEN ([c] IS NULL OR "
            "LTRIM(RTRIM(CONVERT(nvarchar(max), [c]))) = '') THEN 0 ELSE 1 END) OVER (ORDER BY [id] DESC) AS grp "
            "FROM [t] ) s ) x ON u.[id] = x.[id] WHERE (u.[c] IS NULL OR LTRIM(RTRIM(CONVERT(nvarchar(max), "
            "u.[c]))) = '') AND x.fill_v IS NOT NULL");
  const auto json = update_json_column_sql(DbEngine::SqlServer, "t", "doc", "n", *parse_json_path("a.b"));
  EXPECT_EQ(json.text, "UPDATE [t] SET [n] = ISNULL(JSON_VALUE(CONVERT(nvarchar(max), [doc]), N'$.a.b'), '') WHERE "
                       "CONVERT(nvarchar(max), [doc]) IS NULL OR ISJSON(CONVERT(nvarchar(max), [doc])) = 1");
  EXPECT_EQ(trim_sql(DbEngine::SqlServer, "t", "c").text,
            "UPDATE [t] SET [c] = LTRIM(RTRIM(CONVERT(nvarchar(max), [c]))) WHERE [c] IS NOT NULL AND "
            "CAST(LTRIM(RTRIM(CONVERT(nvarchar(max), [c]))) AS varbinary(max)) <> CAST(CONVERT(nvarchar(max), [c]) AS "
            "varbinary(max))");
}

// The split and join recipes on SQL Server, whose values are Unicode literals. A split trims each
// part before the parts are joined again (over the white space a replica trims), reads a NULL
// cell as the empty text and keeps nothing with a count of 0.
TEST(BoundStatements, SqlServerRecipeTexts) {
  const std::string src = "ISNULL(CONVERT(nvarchar(max), [s]), N'')";
  const std::string ws =
      "NCHAR(9) + NCHAR(10) + NCHAR(11) + NCHAR(12) + NCHAR(13) + NCHAR(32) + NCHAR(133) + NCHAR(160) + NCHAR(5760) + "
      "NCHAR(8192) + NCHAR(8193) + NCHAR(8194) + NCHAR(8195) + NCHAR(8196) + NCHAR(8197) + NCHAR(8198) + NCHAR(8199) + "
      "NCHAR(8200) + NCHAR(8201) + NCHAR(8202) + NCHAR(8232) + NCHAR(8233) + NCHAR(8239) + NCHAR(8287) + NCHAR(12288)";
  const std::string first_of = "CASE WHEN CHARINDEX(N'''', " + src + ") = 0 THEN " + src + " ELSE LEFT(" + src +
                               ", CHARINDEX(N'''', " + src + ") - 1) END";
  EXPECT_EQ(split_column_sql(DbEngine::SqlServer, "t", "s", "n", "'", true, 1, false).text,
            "UPDATE [t] SET [n] = " + first_of);
  EXPECT_EQ(split_column_sql(DbEngine::SqlServer, "t", "s", "n", "'", true, 1, true).text,
            "UPDATE [t] SET [n] = TRIM(" + ws + " FROM " + first_of + ")");
  // The last part after a delimiter of two characters: the delimiter is looked for reversed.
  EXPECT_EQ(split_column_sql(DbEngine::SqlServer, "t", "s", "n", ":;", false, 1, false).text,
            "UPDATE [t] SET [n] = CASE WHEN CHARINDEX(REVERSE(N':;'), REVERSE(" + src + ")) = 0 THEN " + src +
                " ELSE RIGHT(" + src + ", CHARINDEX(REVERSE(N':;'), REVERSE(" + src + ")) - 1) END");
  EXPECT_EQ(split_column_sql(DbEngine::SqlServer, "t", "s", "n", ",", false, 2, true).text,
            "UPDATE [t] SET [n] = ISNULL((SELECT STRING_AGG(TRIM(" + ws +
                " FROM value), N',') WITHIN GROUP (ORDER BY ordinal) FROM STRING_SPLIT(" + src +
                ", N',', 1) WHERE ordinal > (SELECT COUNT(*) FROM STRING_SPLIT(" + src + ", N',', 1)) - 2), N'')");
  for (DbEngine e : {DbEngine::SqlServer, DbEngine::Mysql, DbEngine::Postgres}) {
    const auto none = split_column_sql(e, "t", "s", "n", ",", true, 0, true);
    EXPECT_EQ(none.text, e == DbEngine::SqlServer ? "UPDATE [t] SET [n] = ''"
                         : e == DbEngine::Mysql   ? "UPDATE `t` SET `n` = ''"
                                                  : "UPDATE \"t\" SET \"n\" = ''");
    EXPECT_TRUE(none.values.empty());
  }
  EXPECT_EQ(concat_columns_sql(DbEngine::SqlServer, "t", "n", {"a", "b"}, "; ").text,
            "UPDATE [t] SET [n] = CONCAT(COALESCE(CONVERT(nvarchar(max), [a]), ''), N'; ', "
            "COALESCE(CONVERT(nvarchar(max), [b]), ''))");
}

TEST(JsonPaths, SegmentsAndEngineForms) {
  struct Case {
    const char* path;
    const char* mysql;
    std::vector<std::string> pg;
  };
  const Case cases[] = {
      {"user.name", "$.user.name", {"user", "name"}},
      {"items[0].id", "$.items[0].id", {"items", "0", "id"}},
      {"data['first name']", "$.data.\"first name\"", {"data", "first name"}},
      {"['say \"hi\" \\ x'].b", "$.\"say \\\"hi\\\" \\\\ x\".b", {"say \"hi\" \\ x", "b"}},
      {"['*']", "$.\"*\"", {"*"}},  // the key named "*", no wildcard
      {"  $x ", "$.$x", {"$x"}},
      {"tags[]", "$.tags[]", {"tags", ""}},
      {"a[\"q", "$.a.q", {"a", "q"}},
      {"größe.ü_1", "$.größe.ü_1", {"größe", "ü_1"}},
      {"a[", "$.a[]", {"a", ""}},
      {"data.\"first name\"", "$.data.\"first name\"", {"data", "first name"}},
      {"data.'first name'.x", "$.data.\"first name\".x", {"data", "first name", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto seg = parse_json_path(c.path);
    ASSERT_TRUE(seg) << seg.error();
    EXPECT_EQ(json_path_text(*seg), c.mysql);
    // The path's steps are the statement's values after the blank cell's pattern.
    const auto pg = update_json_column_sql(DbEngine::Postgres, "t", "doc", "n", *seg);
    ASSERT_GE(pg.values.size(), c.pg.size() + 1);
    EXPECT_EQ(std::vector<std::string>(pg.values.begin() + 1, pg.values.begin() + 1 + c.pg.size()), c.pg);
  }
  for (const char* bad : {"", "   ", "user name", "a-b", "a.*", "]"}) {
    auto r = parse_json_path(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Formula is empty.");
  }
  const auto none = update_json_column_sql(DbEngine::Postgres, "t", "doc", "n", *parse_json_path("."));
  EXPECT_EQ(none.text,
            "UPDATE \"t\" SET \"n\" = CASE WHEN (\"doc\")::text ~ $1 THEN '' WHEN json_typeof(((\"doc\")::text)::json "
            "#> ARRAY[]::text[]) IN ('array', 'object') THEN regexp_replace(((\"doc\")::text)::json #>> ARRAY[]::text[], "
            "$2, $3, 'g') ELSE "
            "COALESCE(((\"doc\")::text)::json #>> ARRAY[]::text[], '') END");
}

}  // namespace
}  // namespace wd::sql_pier
