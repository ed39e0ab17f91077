// Which bodies the capture proxy captures, how it decodes them (bounded), turns them into text and
// puts the capture script into pages.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include "page_lens/body_rules.hpp"

namespace wd::page_lens {
namespace {

std::string gzip(std::string_view in, int window_bits = 15 + 16) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}
std::string brotli(std::string_view in) {
  std::size_t n = BrotliEncoderMaxCompressedSize(in.size());
  std::string out(n, '\0');
  BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, in.size(), reinterpret_cast<const uint8_t*>(in.data()), &n,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}
std::string zstd(std::string_view in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

TEST(BodyRules, PassThroughTable) {
  struct Case {
    const char* type;
    const char* length;
    const char* url;
    bool pass;
  } cases[] = {
      {"application/json", "262145", "https://h/a", true},
      {"application/json", "262144", "https://h/a", false},
      {"text/html", "2097152", "https://h/", false},
      {"text/html", "2097153", "https://h/", true},
      {"video/mp4", nullptr, "https://h/v", true},
      {"", nullptr, "https://h/seg.ts?x=1", true},
      {"", nullptr, "https://h/ts", false},
      {"image/svg+xml", nullptr, "https://h/a.svg", false},
      {"application/octet-stream", nullptr, "https://h/a", true},
      {"application/pdf", nullptr, "https://h/a", true},
  };
  for (const auto& c : cases) {
    HeaderPairs h;
    if (c.length) h.emplace_back("Content-Length", c.length);
    EXPECT_EQ(is_passthrough_body(c.type, h, c.url), c.pass) << c.type << " " << c.url;
  }
  EXPECT_EQ(content_length_of({{"content-length", "+12"}}), 12);
  EXPECT_FALSE(content_length_of({{"content-length", "12x"}}));
}

TEST(BodyRules, DecodingEveryCodingAndStoppingAtTheLimit) {
  std::string text(5000, 'a');
  text += "end";
  EXPECT_EQ(decode_body(gzip(text), {{"Content-Encoding", "gzip"}}, 1 << 20), text);
  EXPECT_EQ(decode_body(gzip(text, 15), {{"content-encoding", "deflate"}}, 1 << 20), text);
  EXPECT_EQ(decode_body(gzip(text, -15), {{"content-encoding", "deflate"}}, 1 << 20), text);
  EXPECT_EQ(decode_body(brotli(text), {{"content-encoding", "br"}}, 1 << 20), text);
  EXPECT_EQ(decode_body(zstd(text), {{"content-encoding", "zstd"}}, 1 << 20), text);
  EXPECT_EQ(decode_body(gzip(brotli(text)), {{"content-encoding", "br, identity, gzip"}}, 1 << 20), text);
  // No header: the gzip and zstd magic numbers decide.
  EXPECT_EQ(decode_body(zstd(text), {}, 1 << 20), text);
  EXPECT_EQ(decode_body(gzip(text), {}, 1 << 20), text);
  // Unknown coding: the bytes as they came.
  EXPECT_EQ(decode_body("abc", {{"content-encoding", "compress"}}, 1 << 20), "abc");
  // A truncated stream gives what could be decoded.
  std::string noisy;
  std::uint32_t seed = 7;
  for (int i = 0; i < 60000; ++i) noisy += static_cast<char>('a' + (seed = seed * 1103515245 + 12345) % 26);
  std::string cut = gzip(noisy);
  cut.resize(cut.size() / 2);
  std::string partial = decode_body(cut, {{"content-encoding", "gzip"}}, 1 << 20);
  EXPECT_GT(partial.size(), 1000u);
  EXPECT_TRUE(noisy.starts_with(partial));

  // A bomb: 20 MiB of zeros in a few kilobytes stops at the limit.
  std::string zeros(20 << 20, '\0');
  for (const auto& [coding, packed] :
       std::vector<std::pair<std::string, std::string>>{{"gzip", gzip(zeros)}, {"br", brotli(zeros)}, {"zstd", zstd(zeros)}}) {
    ASSERT_LT(packed.size(), kBodyCap) << coding;
    EXPECT_EQ(decode_body(packed, {{"content-encoding", coding}}, kBodyCap * kDecodeFactor).size(), kBodyCap * kDecodeFactor)
        << coding;
  }
}

TEST(BodyRules, CapturedTextTable) {
  struct Case {
    std::string body;
    const char* type;
    std::optional<std::string> text;
  } cases[] = {
      {"{\"a\":1}", "", "{\"a\":1}"},
      {"hello", "text/plain", "hello"},
      {"hello", "image/png", std::nullopt},
      {"#EXTM3U\n", "", "#EXTM3U\n"},
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"caf\xE9", "text/plain", std::nullopt},  // not UTF-8
      {"\xEF\xBB\xBFok", "text/plain", "ok"},
      {std::string("\xFF\xFEo\0k\0", 6), "text/plain", "ok"},
      {std::string("\x01\x02\x03\x04\x05\x06text", 10), "text/plain", std::nullopt},
      {"\x1F\x8B\x08", "text/plain", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_body_text(c.body, c.type), c.text) << c.body;
}

TEST(BodyRules, ScriptInjection) {
  auto page = inject_hook_script(
      "<html><HEAD lang=x><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'\"><meta charset=utf-8><title>t</title></head></html>");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->find("Content-Security-Policy"), std::string::npos);
  EXPECT_NE(page->find("<meta charset=utf-8>"), std::string::npos);
  EXPECT_EQ(page->find("<script data-page-lens>"), std::string("<html><HEAD lang=x>").size());
  auto no_head = inject_hook_script("<header></header><html><body></body></html>");
  EXPECT_EQ(no_head->find("<script data-page-lens>"), std::string("<header></header><html>").size());
  EXPECT_EQ(inject_hook_script("")->find("<script data-page-lens>"), 0u);
  EXPECT_EQ(*inject_hook_script(""), capture_script_element());
  EXPECT_FALSE(inject_hook_script("<p DATA-Page-Lens>"));
  // The script cannot end its own element early.
  EXPECT_EQ(capture_script_element().find("</script>"), capture_script_element().size() - 9);
}

TEST(BodyRules, HookEndpointsAndHeaders) {
  EXPECT_EQ(hook_endpoint_of("https://x.test/deep/path/__page_lens__/console?x=1#f"), HookEndpoint::Console);
  EXPECT_EQ(hook_endpoint_of("http://h/__page_lens__/highlight"), HookEndpoint::Highlight);
  EXPECT_FALSE(hook_endpoint_of("https://x.test/__page_lens__/console/"));
  EXPECT_FALSE(hook_endpoint_of("https://x.test/__page_lens__/other"));
  // UTF-8 is kept; control characters and bytes that are not UTF-8 are written out, never dropped.
  const std::pair<std::string_view, std::string_view> values[] = {
      {"a\tb", "a\tb"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"b\xC3\xBC" "cher.example", "b\xC3\xBC" "cher.example"},
      {"h\xC3\xA9llo \xE4\xB8\xAD", "h\xC3\xA9llo \xE4\xB8\xAD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"latin1 \xE9t\xE9", "latin1 \\xE9t\\xE9"},
      {"cut \xE4\xB8", "cut \\xE4\\xB8"},
      {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
      {"bell\x07 del\x7F", "bell\\x07 del\\x7F"},
  };
  for (const auto& [raw, text] : values) EXPECT_EQ(header_value_text(raw), text) << raw;
  EXPECT_EQ(parse_set_cookie(" a = b ; Path=/"), (std::pair<std::string, std::string>{"a", "b"}));
  EXPECT_FALSE(parse_set_cookie("=b"));
  EXPECT_FALSE(parse_set_cookie("novalue"));
}

}  // namespace
}  // namespace wd::page_lens
