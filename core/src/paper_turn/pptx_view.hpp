#pragma once
// The slide model of the slide viewer: a presentation read once and reduced to coloured boxes,
// ellipses, pictures and text blocks per slide, with theme colours, master and layout decoration,
// placeholder positions and group transforms already resolved. Positions are EMU (914400 per
// inch), font sizes points, angles 60000ths of a degree.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "paper_turn/formats.hpp"
#include "paper_turn/package.hpp"

namespace wd::paper_turn {

struct SlideColor {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const SlideColor&, const SlideColor&) = default;
};

enum class ShapeGeometry : std::uint8_t { Rect = 0, RoundRect = 1, Ellipse = 2 };
enum class TextAnchor : std::uint8_t { Top = 0, Center = 1, Bottom = 2 };
enum class ParaAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

struct ShapeShadow {
  std::int64_t blur_rad = 0, dist = 0, dir = 0;
  SlideColor color;
  friend bool operator==(const ShapeShadow&, const ShapeShadow&) = default;
};

struct SlideRun {
  std::string text;  // "\n" for a line break
  float size_pt = 18;
  SlideColor color;
};

struct SlideParagraph {
  std::vector<SlideRun> runs;
  std::int64_t indent = 0;
  bool bullet = false;
  ParaAlign align = ParaAlign::Left;
};

struct SlideShape {
  std::optional<ShapeShadow> shadow;
  std::vector<SlideParagraph> paragraphs;
  std::optional<std::string> image;  // the image part's bytes as stored
  std::int64_t x = 0, y = 0, cx = 0, cy = 0;
  std::int64_t line_width = 0;
  std::int64_t inset_l = 0, inset_t = 0, inset_r = 0, inset_b = 0;
  float corner = 0;
  std::optional<SlideColor> fill;
  std::optional<SlideColor> line;
  ShapeGeometry geometry = ShapeGeometry::Rect;
  TextAnchor anchor = TextAnchor::Top;
  // The placeholder type ("title", "ftr", "sldNum" …; "obj" when untyped) for a placeholder, and
  // whether the shape comes from the master or layout rather than the slide itself.
  std::optional<std::string> placeholder;
  bool inherited = false;
};

struct SlideView {
  std::vector<SlideShape> shapes;  // back to front
  SlideColor background;
};

struct PptxView {
  std::vector<SlideView> slides;
  std::int64_t width_emu = 12192000;
  std::int64_t height_emu = 6858000;
};

// ---- loading internals, exposed for their tests ----

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct PptxTheme {
  std::vector<std::optional<ShapeShadow>> effect_styles;
  std::map<std::string, Rgb> colors;
  std::map<std::string, std::string> color_map;
};
PptxTheme default_pptx_theme();

struct TextBody {
  std::vector<SlideParagraph> paragraphs;
  TextAnchor anchor = TextAnchor::Top;
  std::int64_t inset_l = 91440, inset_t = 45720, inset_r = 91440, inset_b = 45720;
};

enum class RelKind : std::uint8_t { Slide = 0, SlideLayout = 1, SlideMaster = 2, Image = 3, Theme = 4, Other = 5 };
struct PartRel {
  std::string target;
  RelKind kind = RelKind::Other;
};
using RelMap = std::unordered_map<std::string, PartRel>;
using ImageMap = std::unordered_map<std::string, std::string>;

// The package of one load: the archive, its entries under normalised names, decoded part texts.
class PptxPackage {
 public:
  static ConvResult<PptxPackage> open(const fs::path& path);
  std::optional<std::string> read_bytes(std::string_view part) const;
  std::optional<std::string> read_text(std::string_view part);
  const std::unordered_map<std::string, std::uint64_t>& index() const { return index_; }

 private:
  explicit PptxPackage(ZipReader zip) : zip_(std::move(zip)) {}
  ZipReader zip_;
  std::unordered_map<std::string, std::uint64_t> index_;
  std::unordered_map<std::string, std::string> text_cache_;
};

std::string normalize_part_path(std::string_view path);
RelMap parse_rels(const std::string& text);
std::string rels_path_of(std::string_view part);
std::string resolve_part_target(std::string_view source, std::string_view target);
ImageMap load_rel_images(const PptxPackage& package, const RelMap& rels, std::string_view part);
std::optional<std::string> blip_image_bytes(const pugi::xml_node& element, const ImageMap& images);

// Colours, fills, outlines and effects.
std::optional<SlideColor> parse_pptx_color(const pugi::xml_node& element, const PptxTheme& theme);
std::optional<Rgb> parse_hex_rgb(std::string_view text);
Rgb scheme_color(const PptxTheme& theme, std::string_view name);
Rgb hsl_to_rgb(double h, double s, double l);
std::optional<SlideColor> fill_element_color(const pugi::xml_node& element, const PptxTheme& theme);
std::optional<ShapeShadow> parse_outer_shadow(const pugi::xml_node& effect_list, const PptxTheme& theme);
std::optional<SlideColor> background_color(const pugi::xml_node& root, const PptxTheme& theme);
struct ShapeStyle {
  std::optional<SlideColor> fill, line;
  std::int64_t line_width = 0;
  ShapeGeometry geometry = ShapeGeometry::Rect;
  float corner = 0;
  std::optional<ShapeShadow> shadow;
  SlideColor text_color;
};
ShapeStyle resolve_shape_style(const pugi::xml_node& shape, const PptxTheme& theme);

TextBody parse_text_body(const pugi::xml_node& tx_body, const PptxTheme& theme, float default_size,
                         bool default_bullet, SlideColor default_color);

// The shape tree.
struct ShapeTransform {
  double offset_x = 0, offset_y = 0, scale_x = 1, scale_y = 1;
};
struct Xfrm {
  std::int64_t off_x = 0, off_y = 0, ext_cx = 0, ext_cy = 0, ch_off_x = 0, ch_off_y = 0, ch_ext_cx = 0, ch_ext_cy = 0;
};
struct Placeholder {
  std::optional<std::string> ph_type, idx;
};
struct PlaceholderBox {
  Placeholder placeholder;
  Xfrm xfrm;
};
struct ShapeTreeContext {
  PptxTheme theme;
  std::vector<PlaceholderBox> layout_boxes, master_boxes;
  bool keep_unplaced = false;  // shapes without a position still give their text
};

std::vector<pugi::xml_node> resolved_children(const pugi::xml_node& element);
std::optional<Xfrm> parse_xfrm(const pugi::xml_node& element);
std::optional<Placeholder> parse_placeholder(const pugi::xml_node& shape);
std::vector<PlaceholderBox> collect_placeholder_boxes(const pugi::xml_node& root);
bool placeholder_types_match(const std::optional<std::string>& a, const std::optional<std::string>& b);
void walk_shape_tree(const pugi::xml_node& tree, const ShapeTransform& transform, bool skip_placeholders,
                     const ShapeTreeContext& context, const ImageMap& images, std::vector<SlideShape>& out);
void table_of_graphic_frame(const pugi::xml_node& frame, const ShapeTransform& transform,
                            const ShapeTreeContext& context, std::vector<SlideShape>& out);

// A signed 64-bit decimal attribute (optional sign, digits only); 0 when absent or invalid.
std::int64_t int_attr(const pugi::xml_node& node, std::string_view name);
// Round half away from zero, saturating; NaN gives 0.
std::int64_t round_i64(double v);

// ---- entry points ----

// `text_only` is for readers of the words: image parts stay unread, and shapes that have no
// position (a placeholder whose layout is missing) are kept, at the origin and without size.
ConvResult<PptxView> load_pptx_view(const fs::path& path, bool text_only = false);
// The message of a package without any slide.
inline constexpr std::string_view kNoSlidesMessage = "no slides in pptx";

// A slide's text as an outline: its title (the title placeholder's paragraphs joined by blanks,
// else its first text) and its other texts, one per paragraph with the paragraph's runs joined.
// The prompts a master or layout placeholder shows ("<footer>", "<#>" …), and slide placeholders
// that still hold one, are left out, as are the date, footer and slide-number placeholders (an
// empty title placeholder is no title: the date does not become it). None for a slide without text.
struct SlideOutline {
  std::string title;
  std::vector<std::string> texts;
};
std::optional<SlideOutline> slide_outline(const SlideView& slide);
// Each slide's outline title as a heading, then its other texts.
std::string slides_to_markdown(const std::vector<SlideView>& slides);
// A slide text as Markdown that shows it as written ("&lt;", "*not bold*", "<Put Your Title
// Here>" stay as they are), line by line; a title's lines are joined with blanks.
std::string slide_markdown_text(std::string_view text, bool title = false);

}  // namespace wd::paper_turn
