// The preview text of every kind of response body, byte for byte, and the kind a body is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "api_bench/http_send.hpp"
#include "api_bench/preview.hpp"
#include "support/deep_json.hpp"

namespace wd::api_bench {
namespace {

struct PreviewCase {
  PreviewKind kind;
  std::string body;
  bool known_utf8;
  std::string preview;
};

void expect_previews(const std::vector<PreviewCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.body.substr(0, 60)) + (c.known_utf8 ? " known UTF-8" : ""));
    auto preview = make_body_preview(c.kind, c.body, c.known_utf8);
    ASSERT_TRUE(preview);
    EXPECT_EQ(*preview, c.preview);
  }
}

TEST(BodyPreviewText, JsonBodies) {
  using K = PreviewKind;
  expect_previews({
      // Re-indented as printed.
      {K::Json, R"({"status":"ok"})", true, "{\n  \"status\": \"ok\"\n}"},
      {K::Json, R"({"status":"ok"})", false, "{\n  \"status\": \"ok\"\n}"},
      {K::Json, " \t\r\n[1,-2,true,false,null,\"x\"]\n", true, "[\n  1,\n  -2,\n  true,\n  false,\n  null,\n  \"x\"\n]"},
      {K::Json, R"({"a":{"b":[{"c":"d, e: [f]"}]},"g":123456789012345678})", true,
       "{\n  \"a\": {\n    \"b\": [\n      {\n        \"c\": \"d, e: [f]\"\n      }\n    ]\n  },\n  \"g\": 123456789012345678\n}"},
      {K::Json, R"("just text")", true, "\"just text\""},
      {K::Json, "-7", true, "-7"},
      {K::Json, R"({"caf\u00e9":"h)" "\xC3\xA9" R"(","t":"\u20ac"})", true,
       "{\n  \"caf\xC3\xA9\": \"h\xC3\xA9\",\n  \"t\": \"\xE2\x82\xAC\"\n}"},
      {K::Json, "\xC2\xA0{\"a\":1}\xE3\x80\x80", true, "{\n  \"a\": 1\n}"},
      // Forms the printer writes its own way.
      {K::Json, R"({"a":1.50,"b":1E2,"c":-0,"d":12345678901234567890})", true,
       "{\n  \"a\": 1.5,\n  \"b\": 100.0,\n  \"c\": 0,\n  \"d\": 12345678901234567890\n}"},
      {K::Json, R"({"o":{},"l":[ ],"n":[[]],"e":{ }})", true,
       "{\n  \"o\": {},\n  \"l\": [],\n  \"n\": [\n    []\n  ],\n  \"e\": {}\n}"},
      {K::Json, "[-9999999999999999999,9999999999999999999]", true, "[\n  -1e+19,\n  9999999999999999999\n]"},
      {K::Json, R"({"a":1,"b":2,"a":3})", true, "{\n  \"a\": 3,\n  \"b\": 2\n}"},
      {K::Json, R"({"a":1,"\u0061":2})", true, "{\n  \"a\": 2\n}"},
      {K::Json, R"(["\/","\"","\\","\n","\u0001","\ud83d\ude00"])", true,
       "[\n  \"/\",\n  \"\\\"\",\n  \"\\\\\",\n  \"\\n\",\n  \"\\u0001\",\n  \"\xF0\x9F\x98\x80\"\n]"},
      // Not JSON (a number out of range too): re-indented as it stands.
      {K::Json, "[1e400]", true, "[\n  1e400\n]"},
      {K::Json, R"({"a":1,)", true, "{\n  \"a\": 1,"},
      {K::Json, "[1] x", true, "[\n  1\n]x"},
      {K::Json, "[01,2,]", true, "[\n  01,\n  2,\n]"},
      {K::Json, "{\"t\":\"a\tb\"}", true, "{\n  \"t\": \"a\tb\"\n}"},
      {K::Json, "hello world", true, "helloworld"},
      {K::Json, "[-,-.5,-e]", true, "[\n  -,\n  -.5,\n  -e\n]"},
      {K::Json, R"({"un)", true, "{\n  \"un"},
      {K::Json, "]]x", true, "\n]\n]x"},
      {K::Json, "[\"a\\", true, "[\n  \"a\\"},
      // Empty and blank bodies.
      {K::Json, "", true, ""},
      {K::Json, " \n\t ", true, ""},
      {K::Json, "\xE2\x80\x83", false, ""},
      // Not UTF-8: repaired unless the send found it UTF-8 (then it is not read again).
      {K::Json, "{\"k\":\"h\xFF\"}", false, "{\n  \"k\": \"h\xEF\xBF\xBD\"\n}"},
      {K::Json, "{\"k\":\"h\xFF\"}", true, "{\n  \"k\": \"h\xFF\"\n}"},
      {K::Json, "\xFF[1]", false, "\xEF\xBF\xBD[\n  1\n]"},
  });
}

// Generated documents, whole and with a byte dropped: the preview is the parsed document printed
// when it parses, and the text re-indented as it stands when it does not, whichever way it is made.
TEST(BodyPreviewText, GeneratedJsonReadsAsPrinted) {
  const char* scalars[] = {"0", "-0", "7", "-12", "1.5", "2e3", "-0.0", "123456789012345678", "1234567890123456789",
                           "-123456789012345678", "-9999999999999999999", "\"\"", "\"a\"", "\"b c\"", "\"q\\\"\"", "\"\\u0061\"",
                           "\"}], :\"", "true", "false", "null", "{}", "[]", "{ }", "[\n]"};
  const char* keys[] = {"\"a\"", "\"b\"", "\"\\u0061\"", "\"\"", "\"a \"", "\"{\""};
  const char* gaps[] = {"", "", "", " ", "\n  ", "\t"};
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    const auto pick = next(depth > 3 ? 1 : 4);
    if (pick == 0) return scalars[next(std::size(scalars))];
    const bool object = pick == 1 || pick == 2;
    std::string out = object ? "{" : "[";
    const auto n = next(4) + 1;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (i) out += ",";
      out += gaps[next(std::size(gaps))];
      if (object) out += std::string(keys[next(std::size(keys))]) + gaps[next(std::size(gaps))] + ":";
      out += value(depth + 1);
    }
    return out + gaps[next(std::size(gaps))] + (object ? "}" : "]");
  };
  int printed = 0, reindented = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = value(0);
    if (round % 3 == 2) text.erase(next(static_cast<std::uint32_t>(text.size())), 1);
    const auto parsed = parse_json_value(text);
    (parsed ? printed : reindented) += 1;
    ASSERT_EQ(make_preview_text(text), parsed ? *parsed : reindent_json_text(text)) << text;
  }
  // Both ways were taken often.
  EXPECT_GT(printed, 1000);
  EXPECT_GT(reindented, 500);
}

// A small text reads as the same text made larger than a small answer by white space after its
// opening bracket (which neither the printer nor the re-indenter writes): generated documents,
// whole and with a byte dropped, and texts with many keys, deep objects, brackets that do not
// match, long indents and long strings.
TEST(BodyPreviewText, ASmallTextReadsAsItDoesPastTheSmallSize) {
  std::vector<std::string> texts = {
      R"({"status":"ok"})", "[{]}", "{]", "[}", "{\"a\":[}]", "{\"a\":1}}", "[[1]]]", "{\"a\"::1}", "{:1}",
      "{\"a\":{\"a\":1},\"a\":2}", "{\"a\":{\"b\":1},\"b\":2}", "{\"a\":{\"b\":1,\"b\":2}}", "[\"\\u0061\"]",
      "[1,-0,2]", "[-01]", "[1.0]", "[1e2]", "[12345678901234567890]", "[1234567890123456789]",
      "[\"a\" \"b\"]", "{\"a\":1 \"b\":2}", "[tr ue, nul l]", "[\"open", "[1,", "[{", "{\"k\":\"v\",",
  };
  // Many keys in one object, and across nested ones; a key repeated after many.
  std::string keys = "{", nested = "{";
  for (int i = 0; i < 40; ++i) {
    keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    nested += (i ? ",\"n" : "\"n") + std::to_string(i) + "\":{\"x\":" + std::to_string(i) + "}";
  }
  texts.push_back(keys + "}");
  texts.push_back(keys + ",\"k3\":1}");
  texts.push_back(nested + "}");
  // Objects and arrays nested deeper than a few levels, with long indents.
  for (int levels : {15, 16, 17, 40, 120}) {
    std::string objects, arrays;
    for (int d = 0; d < levels; ++d) objects += "{\"k\":", arrays += "[";
    objects += "1";
    arrays += "1";
    for (int d = 0; d < levels; ++d) objects += "}", arrays += "]";
    texts.push_back(objects);
    texts.push_back(arrays);
  }
  texts.push_back("[\"" + std::string(470, 's') + "\"]");
  texts.push_back("[\"" + std::string(505, 's') + "\"]");
  // Generated documents, as BodyPreviewText.GeneratedJsonReadsAsPrinted makes them.
  const char* scalars[] = {"0", "-0", "7", "-12", "1.5", "2e3", "123456789012345678", "1234567890123456789", "\"\"",
                           "\"a\"", "\"q\\\"\"", "\"}], :\"", "true", "null", "{}", "[]", "{ }", "[\n]"};
  const char* gaps[] = {"", "", " ", "\n  ", "\t"};
  const char* names[] = {"\"a\"", "\"b\"", "\"\"", "\"{\""};
  std::uint32_t seed = 777;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    const auto pick = depth == 0 ? 1 + next(3) : next(depth > 3 ? 1 : 4);
    if (pick == 0) return scalars[next(std::size(scalars))];
    const bool object = pick != 3;
    std::string out = object ? "{" : "[";
    const auto n = next(4) + 1;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (i) out += ",";
      out += gaps[next(std::size(gaps))];
      if (object) out += std::string(names[next(std::size(names))]) + ":";
      out += value(depth + 1);
    }
    return out + (object ? "}" : "]");
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text = value(0);
    if (round % 3 == 2) text.erase(next(static_cast<std::uint32_t>(text.size())), 1);
    texts.push_back(std::move(text));
  }
  std::size_t small = 0;
  for (const std::string& text : texts) {
    if (text.empty() || (text[0] != '{' && text[0] != '[')) continue;
    const std::string padded = text.substr(0, 1) + std::string(600, ' ') + text.substr(1);
    if (text.size() <= 512) ++small;
    ASSERT_EQ(make_preview_text(text), make_preview_text(padded)) << text;
  }
  EXPECT_GT(small, 2500u);
}

TEST(BodyPreviewText, DeepJsonIsReindented) {
  // 127 levels are printed; 128 are past the parser's bound and re-indented as they stand, which
  // for an array of arrays reads the same apart from the innermost empty pair.
  for (int levels : {127, 128}) {
    const std::string body = std::string(levels, '[') + std::string(levels, ']');
    std::string expected;
    for (int d = 0; d < levels; ++d) expected += (d ? "\n" + std::string(2 * d, ' ') : "") + "[";
    if (levels == 127) expected += "]";
    else expected += "\n" + std::string(2 * (levels - 1), ' ') + "]";
    for (int d = levels - 2; d >= 0; --d) expected += "\n" + std::string(2 * d, ' ') + "]";
    EXPECT_EQ(*make_body_preview(PreviewKind::Json, body, true), expected) << levels;
  }
}

// Nesting far past any real document is re-indented only up to the preview's limit and cut at
// the first step past it (an indent of about 1,500 levels there) with the marker, never followed
// level by level to the end.
TEST(BodyPreviewText, NestingFarPastAnyDocumentIsCutAtTheLimit) {
  for (const std::string& body : {testsupport::deep_array(), testsupport::deep_json()}) {
    const auto preview = make_body_preview(PreviewKind::Json, body, true);
    ASSERT_TRUE(preview);
    const std::string marker = kPreviewCutMarker;
    EXPECT_GT(preview->size(), kPreviewLimit);
    EXPECT_LT(preview->size(), kPreviewLimit + 8192);
    ASSERT_GE(preview->size(), marker.size());
    EXPECT_EQ(preview->substr(preview->size() - marker.size()), marker);
  }
}

TEST(BodyPreviewText, OtherKinds) {
  using K = PreviewKind;
  expect_previews({
      {K::Text, "plain words\n", true, "plain words\n"},
      {K::Text, " \n ", true, " \n "},
      {K::Text, "", false, ""},
      {K::Text, "a\xFF" "b\xC3", false, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {K::Text, "a\xFF" "b", true, "a\xFF" "b"},
      {K::Text, R"({"not":"reindented"})", true, R"({"not":"reindented"})"},
      {K::Html, "<!DOCTYPE html><p>h\xC3\xA9</p>", true, "<!DOCTYPE html><p>h\xC3\xA9</p>"},
      {K::Html, "<p>h\xFF</p>", false, "<p>h\xEF\xBF\xBD</p>"},
      {K::Xml, "<?xml version='1.0'?><a/>", false, "<?xml version='1.0'?><a/>"},
      {K::Image, "\x89PNG\r\n", false, ""},
      {K::Image, "\x89PNG\r\n", true, ""},
      {K::Binary, std::string("%PDF\0\xFF", 6), false, ""},
  });
}

TEST(BodyPreviewText, BodiesAtAndPastTheLimit) {
  const std::string marker = kPreviewCutMarker;
  const std::string y(kPreviewLimit - 4, 'y');
  // At the limit: printed whole, though re-indented it is longer than the limit.
  const std::string exact = "[\"" + y + "\"]";
  ASSERT_EQ(exact.size(), kPreviewLimit);
  EXPECT_TRUE(*make_body_preview(PreviewKind::Json, exact, true) == "[\n  \"" + y + "\"\n]");
  // One byte more: re-indented up to the limit, and the cut is told.
  const std::string over = "[ \"" + y + "\"]";
  EXPECT_TRUE(*make_body_preview(PreviewKind::Json, over, true) == "[\n  \"" + y + "\"\n]" + marker);
  // A long run of small values stops at the first step past the limit: "[" then "\n  1" and ","
  // in turn.
  std::string numbers = "[";
  while (numbers.size() < (3u << 20)) numbers += "1,";
  numbers += "1]";
  std::size_t size = 1;
  for (bool value = true; size <= kPreviewLimit; value = !value) size += value ? 4 : 1;
  std::string pretty = "[";
  while (pretty.size() < size) pretty += "\n  1,";
  pretty.resize(size);
  for (bool known : {true, false}) {
    auto preview = make_body_preview(PreviewKind::Json, numbers, known);
    EXPECT_TRUE(*preview == pretty + marker) << known << " " << preview->size() << " " << pretty.size();
  }
  // Other kinds are kept whole here (the send leaves out what is too large to show).
  const std::string text(3u << 20, 't');
  EXPECT_TRUE(*make_body_preview(PreviewKind::Text, text, false) == text);
}

TEST(PreviewKindChoice, BodiesSniffedAndMediaTypes) {
  using K = PreviewKind;
  struct Case {
    std::string type;
    std::string body;
    PreviewKind kind;
  };
  const std::vector<Case> cases = {
      // The media type decides, without case and before its parameters and white space.
      {"application/json", R"({"status":"ok"})", K::Json},
      {" application/json ;charset=utf-8", "<html>", K::Json},
      {"\xC2\xA0text/html\xE3\x80\x80", "{}", K::Html},
      {"IMAGE/PNG", "text", K::Image},
      {"APPLICATION/JSON", "<html>", K::Json},
      {"Application/Problem+Json", "<html>", K::Json},
      {"TEXT/HTML; CHARSET=UTF-8", "{}", K::Html},
      {"APPLICATION/RSS+XML", "{}", K::Xml},
      {"APPLICATION/X-NDJSON\t", "x", K::Json},
      {"application/atom+xml", "{}", K::Xml},
      {"text/html;", "x", K::Html},
      {";json", "plain", K::Text},
      {"application/x-thing", std::string("{\0", 2), K::Binary},
      {"application/x-thing", "{\"a\":1}", K::Json},
      {"application/x-thing", "\xFF\xFE", K::Binary},
      {std::string(128 - 4, 'x') + "json", "x", K::Json},
      {std::string(129 - 4, 'x') + "JSON", "x", K::Json},
      {std::string(200, 'X'), "<html>", K::Html},
      // Sniffed from the first characters after white space.
      {"", " \r\n\t{\"a\":1}", K::Json},
      {"text/plain", "\xC2\xA0\xE3\x80\x80[1]", K::Json},
      {"application/octet-stream", std::string("{\0", 2), K::Json},
      {"text/plain", "\xFF{", K::Binary},
      {"text/plain", "\xC3\xA9{", K::Text},
      {"", "<!DOCTYPE HTML><html>", K::Html},
      {"", "  <HtMl lang=en>", K::Html},
      {"", "<!doctype htm", K::Text},
      {"", "<!doctype h\xC3\xA9ml>", K::Text},
      {"", "<htm", K::Text},
      {"", "<?xml version=\"1.0\"?>", K::Xml},
      {"", "<?XML version=\"1.0\"?>", K::Text},
      {"", "<SvG viewBox='0 0 1 1'/>", K::Xml},
      {"", "GIF89a....", K::Image},
      {"text/plain", "\xFF\xD8\xFF\xE0", K::Image},
      {"", "a longer line of plain words that goes on past sixty-four bytes of text, to the end", K::Text},
      {"", std::string("abc\0", 4), K::Binary},
      {"", "\xED\xA0\x80", K::Binary},
      {"", "", K::Text},
      {"", "   ", K::Text},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_preview_kind(c.type, c.body), c.kind)
        << ::testing::PrintToString(c.type) << " " << ::testing::PrintToString(c.body);
}

}  // namespace
}  // namespace wd::api_bench
