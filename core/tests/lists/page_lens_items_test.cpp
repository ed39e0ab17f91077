/*
 * Checks ids, renaming, sessions and the choice of a media glyph. A new session completes its
 * address and uses it as its name; a copy keeps the address but starts without runs and not
 * capturing.
 */
#include "page_lens/list_items.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace wd::page_lens {
namespace {

TEST(PageLensListItems, IdsRenameAndSessions) {
  ProxyMaterial m = new_proxy_group<ProxyMaterial>("Shop");
  EXPECT_TRUE(std::regex_match(m.id, std::regex("[0-9a-f]+")));
  EXPECT_GT(m.created, 1'600'000'000'000u);  // milliseconds

  rename_proxy_item(m, "  New name \t");
  EXPECT_EQ(m.name, "New name");
  // A name that is blank after trimming is ignored, so the old one stays.
  rename_proxy_item(m, "   ");
  EXPECT_EQ(m.name, "New name");

  ProxySession s = new_proxy_session(" example.com/a ");
  EXPECT_EQ(s.url, "https://example.com/a");
  EXPECT_EQ(s.name, s.url);
  s.capturing = true;
  s.runs.push_back({"r1"});
  ProxySession d = duplicate_proxy_session(s, "Copy");
  EXPECT_EQ(d.name, "Copy");
  EXPECT_EQ(d.url, s.url);
  EXPECT_TRUE(d.runs.empty());
  EXPECT_FALSE(d.capturing);
}

TEST(PageLensListItems, MediaKindOf) {
  struct Case {
    const char* name;
    const char* url;
    const char* mime;
    char32_t glyph;
  };
  // The name's extension decides first, in any letter case, then the address's without its query
  // and fragment, then the MIME type. So pic.webp is an image despite video/mp4, and doc.pdf,
  // which matches nothing, falls back to the image glyph.
  const Case cases[] = {
      {"song.MP3", "", "", kGlyphAudio},
      {"clip", "https://x/v/seg.m4s?x=1#t", "", kGlyphVideo},
      {"a.b/pic.webp", "", "video/mp4", kGlyphImage},
      {"noext", "https://x/stream", "audio/mpeg", kGlyphAudio},
      {"noext", "", "video/webm", kGlyphVideo},
      {"doc.pdf", "", "application/pdf", kGlyphImage},
  };
  for (const Case& c : cases) EXPECT_EQ(media_kind_of(c.name, c.url, c.mime), c.glyph) << c.name;
}

}  // namespace
}  // namespace wd::page_lens
