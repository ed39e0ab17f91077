// PresentationML shape trees as slide items: groups placed through their transforms,
// placeholders positioned from the layout or master, pictures, and tables as one item per cell.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "paper_turn/pptx_view.hpp"

namespace wd::paper_turn {

namespace {

// A rectangle in slide coordinates, after the group transforms have been applied.
struct Box {
  std::int64_t x, y, cx, cy;
};

// Positions are scaled and shifted, sizes are scaled alone. With scale 0.5 and offset 100, an x of
// 200 lands at 200 and a width of 50 becomes 25.
Box box_of(const Xfrm& f, const ShapeTransform& t) {
  return Box{round_i64(t.offset_x + t.scale_x * static_cast<double>(f.off_x)),
             round_i64(t.offset_y + t.scale_y * static_cast<double>(f.off_y)),
             round_i64(t.scale_x * static_cast<double>(f.ext_cx)), round_i64(t.scale_y * static_cast<double>(f.ext_cy))};
}

// Two given indices that differ rule a match out, even for equal types. If either side has no
// index, the types decide.
bool placeholder_matches(const Placeholder& p, const PlaceholderBox& b) {
  if (p.idx && b.placeholder.idx && *p.idx != *b.placeholder.idx) return false;
  return placeholder_types_match(p.ph_type, b.placeholder.ph_type);
}

// Tells placeholders meant to be filled by a slide from the rest, such as dates and footers. A
// placeholder without a type counts as content.
bool content_type(const std::optional<std::string>& type) {
  if (!type) return true;
  static const char* kContent[] = {"obj", "pic", "tbl", "dgm", "body", "title", "chart", "media", "clipArt", "ctrTitle",
                                   "subTitle"};
  return std::any_of(std::begin(kContent), std::end(kContent), [&](const char* k) { return *type == k; });
}

// Reads a cell span, with 1 for a missing, zero, malformed or overflowing value. The result can
// still be far larger than the table, so the caller clamps it.
std::uint64_t span_of(const pugi::xml_node& tc, std::string_view name) {
  std::string_view s(attr_local(tc, name).value());
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 1;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return 1;
    // Tested before the multiplication, which would otherwise wrap round.
    if (v > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return 1;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v == 0 ? 1 : v;
}

// Places one shape and appends it when it has something to show. The frame is chosen in order: the
// shape's own if at least 1 by 1, a matching layout box, a matching master box, then its own frame
// whatever its size. With keep_unplaced an empty frame at the origin is the last resort, so the
// shape's text is not lost.
void shape_item(const pugi::xml_node& sp, const ShapeTransform& t, bool skip, const ShapeTreeContext& ctx,
                const ImageMap& images, std::vector<SlideShape>& out) {
  const auto ph = parse_placeholder(sp);
  // With skip set, the prompt shapes of content placeholders are dropped, while other shapes of
  // the tree stay.
  if (skip && ph && content_type(ph->ph_type)) return;
  const auto sp_pr = child_local(sp, "spPr");
  const auto own = sp_pr ? parse_xfrm(sp_pr) : std::nullopt;
  std::optional<Xfrm> pos;
  if (own && own->ext_cx >= 1 && own->ext_cy >= 1) {
    pos = own;
  } else if (ph) {
    // The layout comes before the master, and within each list the first match in document order
    // wins.
    for (const auto* boxes : {&ctx.layout_boxes, &ctx.master_boxes}) {
      for (const auto& b : *boxes) {
        if (placeholder_matches(*ph, b)) {
          pos = b.xfrm;
          break;
        }
      }
      if (pos) break;
    }
    if (!pos && own) pos = own;
  } else if (own) {
    pos = own;
  }
  if (!pos && ctx.keep_unplaced) pos = Xfrm{};
  if (!pos) return;
  const Box box = box_of(*pos, t);
  // Scaling can shrink a box below one unit, so the size is tested after the transform.
  if ((box.cx < 1 || box.cy < 1) && !ctx.keep_unplaced) return;
  const ShapeStyle st = resolve_shape_style(sp, ctx.theme);
  SlideShape s;
  s.shadow = st.shadow;
  if (s.shadow) {
    // A shadow has one blur and one distance but the group may scale the axes differently, so the
    // mean is used: scales 0.5 and 1.5 leave both unchanged. The direction isn't turned.
    const double mean = (t.scale_x + t.scale_y) / 2;
    s.shadow->blur_rad = round_i64(static_cast<double>(s.shadow->blur_rad) * mean);
    s.shadow->dist = round_i64(static_cast<double>(s.shadow->dist) * mean);
  }
  // The search stays inside spPr, so this finds a picture used as the shape's fill.
  if (sp_pr) s.image = blip_image_bytes(sp_pr, images);
  // These are fallbacks handed to parse_text_body, and sizes given in the text win over them: 32
  // pt for titles, 20 for subtitles and 18 for the rest.
  float size = 18;
  bool bullets = false;
  if (ph && ph->ph_type) {
    const std::string& ty = *ph->ph_type;
    if (ty == "title" || ty == "ctrTitle") size = 32;
    else if (ty == "subTitle") size = 20, bullets = true;
    else if (ty == "obj" || ty == "body") bullets = true;
  }
  TextBody body;
  if (const auto tx = child_local(sp, "txBody")) body = parse_text_body(tx, ctx.theme, size, bullets, st.text_color);
  s.paragraphs = std::move(body.paragraphs);
  s.x = box.x;
  s.y = box.y;
  s.cx = box.cx;
  s.cy = box.cy;
  s.line_width = st.line_width;
  s.inset_l = body.inset_l;
  s.inset_t = body.inset_t;
  s.inset_r = body.inset_r;
  s.inset_b = body.inset_b;
  s.corner = st.corner;
  s.fill = st.fill;
  s.line = st.line;
  s.geometry = st.geometry;
  s.anchor = body.anchor;
  // "obj" is the format's default for a placeholder without a type; a shape that is no placeholder
  // leaves the field unset.
  if (ph) s.placeholder = ph->ph_type.value_or("obj");
  s.inherited = skip;
  // A shape with no text, fill, outline or image is dropped, and a shadow alone does not keep it.
  if (!s.paragraphs.empty() || s.fill || s.line || s.image) out.push_back(std::move(s));
}

// Stricter than shape_item: a picture needs its own frame and readable image bytes, with no
// fallback to layout or master boxes. With skip set, a placeholder picture of any type is dropped.
void picture_item(const pugi::xml_node& pic, const ShapeTransform& t, bool skip, const ImageMap& images,
                  std::vector<SlideShape>& out) {
  if (skip && parse_placeholder(pic)) return;
  const auto sp_pr = child_local(pic, "spPr");
  if (!sp_pr) return;
  const auto f = parse_xfrm(sp_pr);
  if (!f) return;
  const Box box = box_of(*f, t);
  if (box.cx < 1 || box.cy < 1) return;
  // Here the whole element is searched, because a picture keeps its blip outside spPr.
  auto bytes = blip_image_bytes(pic, images);
  if (!bytes) return;
  SlideShape s;
  s.image = std::move(bytes);
  s.x = box.x;
  s.y = box.y;
  s.cx = box.cx;
  s.cy = box.cy;
  out.push_back(std::move(s));
}

}  // namespace

// Lists child elements as if each AlternateContent were replaced by the contents of its first
// Choice, or of its Fallback when there is no Choice. Taking one branch keeps the same drawing
// from appearing twice.
std::vector<pugi::xml_node> resolved_children(const pugi::xml_node& element) {
  std::vector<pugi::xml_node> out;
  for (auto c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (!is_local(c, "AlternateContent")) {
      out.push_back(c);
      continue;
    }
    auto branch = child_local(c, "Choice");
    if (!branch) branch = child_local(c, "Fallback");
    if (!branch) continue;
    // The recursion also unwraps an AlternateContent nested directly inside the chosen branch.
    for (const auto& n : resolved_children(branch)) out.push_back(n);
  }
  return out;
}

// Takes the element itself, then a direct child, then the first descendant. The direct child goes
// first so that a frame nested deeper can't displace it. Missing parts read as 0, which callers
// must treat as "no size".
std::optional<Xfrm> parse_xfrm(const pugi::xml_node& element) {
  pugi::xml_node x;
  if (is_local(element, "xfrm")) x = element;
  else if (auto c = child_local(element, "xfrm")) x = c;
  else x = first_within(element, "xfrm");
  if (!x) return std::nullopt;
  const auto off = child_local(x, "off"), ext = child_local(x, "ext"), ch_off = child_local(x, "chOff"),
             ch_ext = child_local(x, "chExt");
  return Xfrm{int_attr(off, "x"),    int_attr(off, "y"),    int_attr(ext, "cx"),    int_attr(ext, "cy"),
              int_attr(ch_off, "x"), int_attr(ch_off, "y"), int_attr(ch_ext, "cx"), int_attr(ch_ext, "cy")};
}

// Type and index stay optional because a missing one has its own meaning when placeholders are
// matched.
std::optional<Placeholder> parse_placeholder(const pugi::xml_node& shape) {
  const auto ph = first_within(shape, "ph");
  if (!ph) return std::nullopt;
  Placeholder p;
  if (const auto a = attr_local(ph, "type")) p.ph_type = a.value();
  if (const auto a = attr_local(ph, "idx")) p.idx = a.value();
  return p;
}

// Equal types match, and so do members of one family: "title" with "ctrTitle", and "body", "obj"
// or no type with each other. "subTitle" belongs to neither family and matches just itself.
bool placeholder_types_match(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a && !b) return true;
  if (a && b && *a == *b) return true;
  auto body_like = [](const std::optional<std::string>& t) { return !t || *t == "obj" || *t == "body"; };
  auto title_like = [](const std::optional<std::string>& t) { return t && (*t == "title" || *t == "ctrTitle"); };
  return (body_like(a) && body_like(b)) || (title_like(a) && title_like(b));
}

// Gathers the placeholder frames under a node at any depth, in document order, which shape_item
// relies on when it takes the first match. Frames without a positive size are left out.
// Coordinates stay as written, with no group transform applied.
std::vector<PlaceholderBox> collect_placeholder_boxes(const pugi::xml_node& root) {
  std::vector<PlaceholderBox> out;
  auto visit = [&](auto&& self, const pugi::xml_node& n) -> void {
    for (auto c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      if (is_local(c, "sp") || is_local(c, "pic")) {
        if (const auto ph = parse_placeholder(c)) {
          if (const auto sp_pr = child_local(c, "spPr")) {
            if (const auto f = parse_xfrm(sp_pr); f && f->ext_cx > 0 && f->ext_cy > 0) out.push_back({*ph, *f});
          }
        }
      }
      self(self, c);
    }
  };
  if (root) visit(visit, root);
  return out;
}

// Appends items in document order. A group recurses with a transform composed from its parent's
// and its own, so items at any depth come out in slide coordinates.
void walk_shape_tree(const pugi::xml_node& tree, const ShapeTransform& t, bool skip, const ShapeTreeContext& ctx,
                     const ImageMap& images, std::vector<SlideShape>& out) {
  for (const auto& el : resolved_children(tree)) {
    if (is_local(el, "sp") || is_local(el, "cxnSp")) {
      shape_item(el, t, skip, ctx, images, out);
    } else if (is_local(el, "pic")) {
      picture_item(el, t, skip, images, out);
    } else if (is_local(el, "grpSp")) {
      ShapeTransform child = t;
      if (const auto f = parse_xfrm(child_local(el, "grpSpPr"))) {
        // Non-positive sizes are replaced before they divide: a group without a child extent gets
        // its own extent, which makes the scale 1.
        const double ex = f->ext_cx > 0 ? static_cast<double>(f->ext_cx) : 1;
        const double ey = f->ext_cy > 0 ? static_cast<double>(f->ext_cy) : 1;
        const double cx = f->ch_ext_cx > 0 ? static_cast<double>(f->ch_ext_cx) : ex;
        const double cy = f->ch_ext_cy > 0 ? static_cast<double>(f->ch_ext_cy) : ey;
        child.scale_x = t.scale_x * ex / cx;
        child.scale_y = t.scale_y * ey / cy;
        // Chosen so that the child origin lands on the group's offset. Under an identity parent,
        // off 1000, ext 200, chOff 100 and chExt 400 give scale 0.5 and offset 1000 - 50 = 950; a
        // child at 100 then lands at 950 + 50 = 1000.
        child.offset_x = t.offset_x + t.scale_x * static_cast<double>(f->off_x) - static_cast<double>(f->ch_off_x) * child.scale_x;
        child.offset_y = t.offset_y + t.scale_y * static_cast<double>(f->off_y) - static_cast<double>(f->ch_off_y) * child.scale_y;
      }
      walk_shape_tree(el, child, skip, ctx, images, out);
    } else if (is_local(el, "spTree")) {
      walk_shape_tree(el, t, skip, ctx, images, out);
    } else if (is_local(el, "graphicFrame")) {
      table_of_graphic_frame(el, t, ctx, out);
    }
  }
}

// Turns a table into one item per visible cell. The grid's widths and heights serve as proportions
// and are stretched to fill the frame.
void table_of_graphic_frame(const pugi::xml_node& frame, const ShapeTransform& t, const ShapeTreeContext& ctx,
                            std::vector<SlideShape>& out) {
  const auto f = parse_xfrm(frame);
  if (!f) return;
  const Box box = box_of(*f, t);
  if (box.cx < 1 || box.cy < 1) return;
  const auto tbl = first_within(frame, "tbl");
  // Charts and other frames without a table end here and add nothing.
  if (!tbl) return;
  const auto grid = child_local(tbl, "tblGrid");
  std::vector<std::int64_t> widths;
  for (auto c = grid.first_child(); c; c = c.next_sibling()) {
    // The floor of 1 keeps the sums below above zero, so the divisions are sound.
    if (c.type() == pugi::node_element && is_local(c, "gridCol")) widths.push_back(std::max<std::int64_t>(int_attr(c, "w"), 1));
  }
  std::vector<pugi::xml_node> rows;
  std::vector<std::int64_t> heights;
  for (auto r = tbl.first_child(); r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element || !is_local(r, "tr")) continue;
    rows.push_back(r);
    heights.push_back(std::max<std::int64_t>(int_attr(r, "h"), 1));
  }
  if (widths.empty() || rows.empty()) return;
  const double sum_w = std::accumulate(widths.begin(), widths.end(), 0.0, [](double a, std::int64_t b) { return a + static_cast<double>(b); });
  const double sum_h = std::accumulate(heights.begin(), heights.end(), 0.0, [](double a, std::int64_t b) { return a + static_cast<double>(b); });
  // Widths 1 and 2 in a box of 300 become 100 and 200. Each is rounded alone, so the total may
  // miss the box by a few units.
  for (auto& w : widths) w = round_i64(static_cast<double>(box.cx) * static_cast<double>(w) / sum_w);
  for (auto& h : heights) h = round_i64(static_cast<double>(box.cy) * static_cast<double>(h) / sum_h);
  const std::size_t ncols = widths.size(), nrows = rows.size();
  const SlideColor text_colour = [&] {
    const Rgb c = scheme_color(ctx.theme, "tx1");
    return SlideColor{c.r, c.g, c.b, 255};
  }();
  std::int64_t y = box.y;
  for (std::size_t r = 0; r < nrows; ++r) {
    std::size_t c = 0;
    std::int64_t x = box.x;
    for (auto tc = rows[r].first_child(); tc; tc = tc.next_sibling()) {
      if (tc.type() != pugi::node_element || !is_local(tc, "tc")) continue;
      // Cells beyond the grid's columns are ignored.
      if (c >= ncols) break;
      // The cell that opened the horizontal merge has already moved c and x past this column, so a
      // continuation must not move them again.
      if (attr_local(tc, "hMerge")) continue;
      const std::uint64_t gs = span_of(tc, "gridSpan"), rs = span_of(tc, "rowSpan");
      // Spans are cut at the table's edge so that the sums below stay within the vectors: a span
      // of 5 at column 2 of 4 counts as 2.
      const std::size_t cols = static_cast<std::size_t>(std::min<std::uint64_t>(gs, ncols - c));
      const std::size_t rws = static_cast<std::size_t>(std::min<std::uint64_t>(rs, nrows - r));
      std::int64_t cx = 0, cy = 0;
      for (std::size_t k = 0; k < cols; ++k) cx += widths[c + k];
      for (std::size_t k = 0; k < rws; ++k) cy += heights[r + k];
      // A cell continuing a vertical merge isn't drawn, as the cell above covers it, but x and c
      // still advance below so that its neighbours keep their columns.
      if (!attr_local(tc, "vMerge")) {
        SlideShape s;
        s.x = x;
        s.y = y;
        s.cx = cx;
        s.cy = cy;
        // In EMU: the outline is half a point wide, and the insets are 0.05 inch at the sides and
        // 0.025 inch above and below.
        s.line_width = 6350;
        s.inset_l = 45720;
        s.inset_t = 22860;
        s.inset_r = 45720;
        s.inset_b = 22860;
        s.line = SlideColor{220, 220, 220, 255};
        std::optional<SlideColor> fill;
        if (const auto solid = child_local(child_local(tc, "tcPr"), "solidFill")) fill = fill_element_color(solid, ctx.theme);
        s.fill = fill.value_or(SlideColor{255, 255, 255, 255});
        s.anchor = TextAnchor::Center;
        if (const auto tx = child_local(tc, "txBody")) {
          TextBody body = parse_text_body(tx, ctx.theme, 14, false, text_colour);
          // Paragraphs and anchor are taken over from the body; its insets are not.
          s.paragraphs = std::move(body.paragraphs);
          s.anchor = body.anchor;
        }
        out.push_back(std::move(s));
      }
      x += cx;
      // Comparing before the cast and the sum keeps a huge span from overflowing c.
      c = gs > ncols ? ncols : c + static_cast<std::size_t>(gs);
    }
    // The row's own height is used even when a cell spans further down, so the next row starts in
    // the right place.
    y += heights[r];
  }
}

}  // namespace wd::paper_turn
