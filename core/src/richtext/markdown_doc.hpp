#pragma once
// Markdown text (CommonMark with strikethrough and task lists, parsed by md4c) turned into
// rich-text items: paragraphs, headings, code blocks, list items with their markers, quotes and
// rules, each a layout job; and those items placed at a width. Links are sections whose tag is
// the link's number, so a hit test gives the URL. No window is needed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "richtext/text_layout.hpp"

namespace wd::richtext {

struct MdTheme {
  float body_size = 13.0f;
  float code_size = 12.0f;
  float heading_scale[6] = {1.5f, 1.3f, 1.15f, 1.05f, 1.0f, 1.0f};
  std::uint32_t text = 0xFFEAE4E0;             // (224, 228, 234)
  std::uint32_t muted = 0xFF9B8C82;            // (130, 140, 155)
  std::uint32_t link = 0xFF9ABA48;             // the accent (72, 186, 154)
  std::uint32_t code_background = 0xFF202830;  // (48, 40, 32)
  float list_indent = 18.0f;
  float quote_indent = 12.0f;
  float code_padding = 8.0f;
};

struct MdItem {
  enum class Kind : std::uint8_t { Text, Code, Rule };
  Kind kind = Kind::Text;
  float indent = 0;            // lists and quotes, in points
  float space_before = 0;
  std::uint8_t quote_depth = 0;
  std::uint8_t heading = 0;    // 1..6 for headings
  std::string marker;          // a list item's bullet or number, drawn left of its first row
  LayoutJob job;
};

struct MdDocument {
  std::vector<MdItem> items;
  std::vector<std::string> links;  // link targets by number (the sections' tag)
};

MdDocument parse_markdown_document(std::string_view text, const MdTheme& theme = {});

struct MdPlacedItem {
  std::size_t item = 0;
  Rect box;           // the item's area (a code block: its background)
  float text_x = 0, text_y = 0;  // where its layout starts
  TextLayout layout;
};

struct MdDocLayout {
  std::vector<MdPlacedItem> placed;
  float width = 0, height = 0;
};

MdDocLayout layout_markdown_document(const MdDocument& doc, float width, const FontMetrics& metrics,
                                     const MdTheme& theme = {});

// The link under a point of the layout.
std::optional<std::string> link_at(const MdDocument& doc, const MdDocLayout& layout, float x, float y);

}  // namespace wd::richtext
