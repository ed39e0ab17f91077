// Loading a presentation into the slide model: slide order and size, the theme, and for every
// slide its chain of slide, layout and master; and the slides' text back as a Markdown outline.
#include "paper_turn/pptx_view.hpp"

#include <algorithm>

#include "paper_turn/office_colors.hpp"
#include "common/text.hpp"
#include "paper_turn/markdown_blocks.hpp"

namespace wd::paper_turn {

namespace {

// Gives a null node when the document is missing, so callers can pass the result straight on:
// pugixml answers lookups on a null node with more null nodes instead of failing.
pugi::xml_node root_of(const std::optional<pugi::xml_document>& doc) {
  return doc ? doc->document_element() : pugi::xml_node();
}

// Carries "part not there" through parsing, so a missing layout, master or theme and one that does
// not parse both end in an empty result the callers test once.
std::optional<pugi::xml_document> parse_part(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_xml(*text);
}

// RelMap is unordered, so this suits kinds a part refers to once, such as a slide's layout or a
// layout's master; with several of the same kind, which one comes back is unspecified.
std::optional<std::string> first_of_kind(const RelMap& rels, RelKind kind) {
  for (const auto& [id, rel] : rels) {
    if (rel.kind == kind) return rel.target;
  }
  return std::nullopt;
}

// Overlays what the theme part defines on the theme passed in, which already holds the defaults. A
// colour that does not resolve keeps its earlier value. Without a colour scheme it returns early,
// and the effect styles stay as they were too.
void read_theme(PptxTheme& theme, const pugi::xml_node& root) {
  const auto scheme = first_within(root, "clrScheme");
  if (!scheme) return;
  for (auto c = scheme.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    pugi::xml_node colour;
    // Each scheme entry, such as "accent1", wraps its colour in a child element; the loop takes
    // the first child element and passes over text or comments before it.
    for (auto k = c.first_child(); k; k = k.next_sibling()) {
      if (k.type() == pugi::node_element) {
        colour = k;
        break;
      }
    }
    if (const auto resolved = parse_pptx_color(colour, theme)) {
      theme.colors[local_name(c.name())] = Rgb{resolved->r, resolved->g, resolved->b};
    }
  }
  const auto list = first_within(root, "effectStyleLst");
  if (!list) return;
  std::vector<std::optional<ShapeShadow>> styles;
  for (auto c = list.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || !is_local(c, "effectStyle")) continue;
    const auto effects = child_local(c, "effectLst");
    // A style without a shadow still takes a slot, so a style's position in the vector stays its
    // position among the theme's effect styles.
    styles.push_back(effects ? parse_outer_shadow(effects, theme) : std::nullopt);
  }
  if (!styles.empty()) theme.effect_styles = std::move(styles);
}

}  // namespace

ConvResult<PptxView> load_pptx_view(const fs::path& path, bool text_only) {
  const bool pictures = !text_only;
  auto opened = PptxPackage::open(path);
  if (!opened) return tl::unexpected(opened.error());
  PptxPackage& pkg = *opened;
  PptxView view;

  const auto presentation = parse_xml(pkg.read_text("ppt/presentation.xml").value_or(""));
  if (presentation) {
    if (const auto sz = first_within(*presentation, "sldSz")) {
      // int_attr gives 0 for an absent or invalid attribute, so the floor of one inch also keeps
      // the slide from having no size. With no "sldSz" at all, the defaults of PptxView stand.
      view.width_emu = std::max<std::int64_t>(int_attr(sz, "cx"), 914400);
      view.height_emu = std::max<std::int64_t>(int_attr(sz, "cy"), 914400);
    }
  }
  const RelMap pres_rels = parse_rels(pkg.read_text("ppt/_rels/presentation.xml.rels").value_or(""));

  std::vector<std::string> slide_paths;
  if (presentation) {
    // Walks the whole tree in document order, which gives the slide order. The lambda takes itself
    // as a parameter because it has to call itself.
    auto visit = [&](auto&& self, const pugi::xml_node& n) -> void {
      for (auto c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (is_local(c, "sldId")) {
          for (auto a = c.first_attribute(); a; a = a.next_attribute()) {
            // A slide entry carries two attributes whose local name is "id", as in id="256" and
            // r:id="rId2". Only the prefixed one names a relation, so the plain one is dropped at
            // the colon check below.
            if (std::string_view(local_name(a.name())) != "id") continue;
            // The attribute's namespace: the URI bound to its prefix.
            const std::string_view qname(a.name());
            const auto colon = qname.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string xmlns = "xmlns:" + std::string(qname.substr(0, colon));
            std::string uri;
            // The prefix may be bound on the element or on any ancestor, often the root, so the
            // search climbs until it finds a binding. The nearest one wins, as XML scoping
            // requires.
            for (auto p = c; p && uri.empty(); p = p.parent()) uri = p.attribute(xmlns.c_str()).value();
            // Matching on a part of the URI accepts both the transitional and the strict form of
            // the relationships namespace, which differ in the rest.
            if (uri.find("relationships") == std::string::npos) continue;
            if (const auto rel = pres_rels.find(a.value()); rel != pres_rels.end() &&
                                                             (rel->second.kind == RelKind::Slide || rel->second.kind == RelKind::Other)) {
              slide_paths.push_back(resolve_part_target("ppt/presentation.xml", rel->second.target));
            }
            break;
          }
        }
        self(self, c);
      }
    };
    visit(visit, *presentation);
  }
  // No slide could be reached through the presentation part, so the package's own entries are
  // searched. The index has no order; sorting by the parsed number puts slide 2 before slide 10,
  // which sorting by name would not.
  if (slide_paths.empty()) {
    std::vector<std::pair<std::uint64_t, std::string>> found;
    for (const auto& [name, idx] : pkg.index()) {
      if (auto s = slide_xml_path(name)) found.push_back(std::move(*s));
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& f : found) slide_paths.push_back(std::move(f.second));
    if (slide_paths.empty()) return conv_message(std::string(kNoSlidesMessage));
  }

  PptxTheme theme = default_pptx_theme();
  std::optional<std::string> theme_text;
  if (const auto target = first_of_kind(pres_rels, RelKind::Theme)) {
    theme_text = pkg.read_text(resolve_part_target("ppt/presentation.xml", *target));
  }
  // Reached when the theme relation is missing or its part cannot be read. Sorting makes the
  // choice repeatable despite the unordered index: "theme1.xml" comes before "theme10.xml", since
  // a dot sorts before a digit.
  if (!theme_text) {
    std::vector<std::string> names;
    for (const auto& [name, idx] : pkg.index()) {
      if (name.starts_with("ppt/theme/theme") && name.ends_with(".xml")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    if (!names.empty()) theme_text = pkg.read_text(names.front());
  }
  if (const auto tdoc = parse_part(theme_text)) read_theme(theme, tdoc->document_element());

  for (const auto& slide_path : slide_paths) {
    const auto slide_text = pkg.read_text(slide_path);
    if (!slide_text) continue;
    const RelMap slide_rels = parse_rels(pkg.read_text(rels_path_of(slide_path)).value_or(""));
    std::string layout_path, master_path;
    std::optional<std::string> layout_text, master_text;
    RelMap layout_rels, master_rels;
    if (const auto target = first_of_kind(slide_rels, RelKind::SlideLayout)) {
      layout_path = resolve_part_target(slide_path, *target);
      layout_text = pkg.read_text(layout_path);
      layout_rels = parse_rels(pkg.read_text(rels_path_of(layout_path)).value_or(""));
      if (const auto mt = first_of_kind(layout_rels, RelKind::SlideMaster)) {
        master_path = resolve_part_target(layout_path, *mt);
        master_text = pkg.read_text(master_path);
        master_rels = parse_rels(pkg.read_text(rels_path_of(master_path)).value_or(""));
      }
    }
    // The nodes used further down are handles into these three documents, which therefore have to
    // live until the slide is finished.
    const auto slide_doc = parse_xml(*slide_text);
    const auto layout_doc = parse_part(layout_text);
    const auto master_doc = parse_part(master_text);
    // The master's colour map has to be in the theme before the background is resolved and before
    // the theme is copied into the shape context.
    if (master_doc) {
      if (const auto map = first_within(master_doc->document_element(), "clrMap")) {
        for (auto a = map.first_attribute(); a; a = a.next_attribute()) {
          const std::string_view name(a.name());
          // Namespace declarations are attributes too in pugixml; without this check "xmlns:a"
          // would enter the map as a colour named "a".
          if (name.starts_with("xmlns")) continue;
          theme.color_map[local_name(a.name())] = a.value();
        }
      }
    }
    SlideView slide;
    // The nearest part wins: slide, then layout, then master, and at last the theme's "lt1" at
    // full opacity.
    std::optional<SlideColor> bg = background_color(root_of(slide_doc), theme);
    if (!bg) bg = background_color(root_of(layout_doc), theme);
    if (!bg) bg = background_color(root_of(master_doc), theme);
    if (!bg) {
      const Rgb c = scheme_color(theme, "lt1");
      bg = SlideColor{c.r, c.g, c.b, 255};
    }
    slide.background = *bg;
    // A background picture ("bgPr" with a "blipFill") of the first part that has a background at
    // all fills the slide behind everything, as LibreOffice shows it.
    if (pictures) {
      struct Part {
        pugi::xml_node root;
        const RelMap* rels;
        const std::string* path;
      };
      for (const Part& part : {Part{root_of(slide_doc), &slide_rels, &slide_path}, Part{root_of(layout_doc), &layout_rels, &layout_path},
                               Part{root_of(master_doc), &master_rels, &master_path}}) {
        const auto bg_node = first_within(part.root, "bg");
        if (!bg_node) continue;
        if (const auto fill = child_local(child_local(bg_node, "bgPr"), "blipFill")) {
          if (auto bytes = blip_image_bytes(fill, load_rel_images(pkg, *part.rels, *part.path))) {
            // Added before any tree is walked, so it lies at the back of the shape list. Its
            // position stays at the default origin and its size is the whole slide.
            SlideShape picture;
            picture.cx = view.width_emu;
            picture.cy = view.height_emu;
            picture.image = std::move(*bytes);
            slide.shapes.push_back(std::move(picture));
          }
        }
        // Stops at the first part with a "bg" even if that gave no picture, so a plain colour on
        // the slide hides a picture on its layout.
        break;
      }
    }
    ShapeTreeContext ctx;
    ctx.theme = theme;
    ctx.layout_boxes = collect_placeholder_boxes(root_of(layout_doc));
    ctx.master_boxes = collect_placeholder_boxes(root_of(master_doc));
    ctx.keep_unplaced = text_only;
    bool show_master = true;
    if (slide_doc) {
      const auto attr = attr_local(slide_doc->document_element(), "showMasterSp");
      // Only the value "0" turns this off; a missing attribute counts as on. It governs the
      // layout's shapes as well as the master's.
      show_master = !(attr && std::string_view(attr.value()) == "0");
    }
    const ShapeTransform identity;
    // Master, layout and slide are walked in this order because shapes are appended back to front.
    // Swapping the passes would draw decoration over the slide's content.
    if (show_master && master_doc) {
      const auto images = pictures ? load_rel_images(pkg, master_rels, master_path) : ImageMap{};
      if (const auto tree = first_within(master_doc->document_element(), "spTree")) {
        walk_shape_tree(tree, identity, true, ctx, images, slide.shapes);
      }
    }
    if (show_master && layout_doc) {
      const auto images = pictures ? load_rel_images(pkg, layout_rels, layout_path) : ImageMap{};
      if (const auto tree = first_within(layout_doc->document_element(), "spTree")) {
        walk_shape_tree(tree, identity, true, ctx, images, slide.shapes);
      }
    }
    if (slide_doc) {
      const auto images = pictures ? load_rel_images(pkg, slide_rels, slide_path) : ImageMap{};
      if (const auto tree = first_within(slide_doc->document_element(), "spTree")) {
        walk_shape_tree(tree, identity, false, ctx, images, slide.shapes);
      }
    }
    view.slides.push_back(std::move(slide));
  }
  // Slides were listed but none could be read; this gives the same error as a package without
  // slides.
  if (view.slides.empty()) return conv_message(std::string(kNoSlidesMessage));
  return view;
}

namespace {

// Line breaks inside a paragraph survive, since they are runs holding "\n": runs "a", "\n", "b"
// give "a\nb". Paragraphs that are blank after trimming are dropped.
std::vector<std::string> shape_texts(const SlideShape& shape) {
  std::vector<std::string> texts;
  for (const auto& para : shape.paragraphs) {
    std::string joined;
    for (const auto& run : para.runs) joined += run.text;
    const std::string_view t = trim(joined);
    if (!t.empty()) texts.emplace_back(t);
  }
  return texts;
}

bool is_title_placeholder(const SlideShape& shape) {
  return shape.placeholder && (*shape.placeholder == "title" || *shape.placeholder == "ctrTitle");
}

}  // namespace

std::optional<SlideOutline> slide_outline(const SlideView& slide) {
  // A placeholder drawn from the master or layout holds the master's prompt, never the slide's
  // words; a slide placeholder still holding one of those prompts is left out too.
  std::vector<std::vector<std::string>> prompts;
  // Collected in a pass of its own, so the comparison below does not depend on where the inherited
  // shapes stand in the list.
  for (const auto& shape : slide.shapes) {
    if (shape.inherited && shape.placeholder) prompts.push_back(shape_texts(shape));
  }
  std::optional<std::string> title;
  std::vector<std::string> texts;
  for (const auto& shape : slide.shapes) {
    // Inherited shapes that are not placeholders go on, so text in a master's or layout's
    // decoration counts as slide text.
    if (shape.inherited && shape.placeholder) continue;
    // The date, footer and slide number are the slide's furniture, never its title or body text.
    if (shape.placeholder && (*shape.placeholder == "dt" || *shape.placeholder == "ftr" || *shape.placeholder == "sldNum"))
      continue;
    auto own = shape_texts(shape);
    if (own.empty()) continue;
    // Whole paragraph lists are compared: a placeholder with one prompt paragraph changed or added
    // no longer matches and is kept.
    if (shape.placeholder && std::find(prompts.begin(), prompts.end(), own) != prompts.end()) continue;
    // Only the first title placeholder with text becomes the title; a later one falls through to
    // the other texts.
    if (!title && is_title_placeholder(shape)) {
      std::string joined;
      for (const auto& t : own) joined += (joined.empty() ? "" : " ") + t;
      title = std::move(joined);
      continue;
    }
    for (auto& t : own) texts.push_back(std::move(t));
  }
  if (!title && texts.empty()) return std::nullopt;
  if (!title) {
    // The return above guarantees at least one text here. It moves out of the list so that it does
    // not appear twice.
    title = std::move(texts.front());
    texts.erase(texts.begin());
  }
  return SlideOutline{std::move(*title), std::move(texts)};
}

std::string slide_markdown_text(std::string_view text, bool title) {
  std::string out;
  if (title) {
    escape_markdown_inline(text, out);
    return out;
  }
  std::size_t start = 0;
  // Each line is escaped by itself because Markdown gives some characters a meaning only at the
  // start of a line. For "a\nb" the first pass finds the break at 1 and continues from 2; the last
  // piece has no break and ends the loop.
  while (true) {
    const std::size_t lf = text.find('\n', start);
    out += escape_markdown_line(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
    if (lf == std::string_view::npos) break;
    out += '\n';
    start = lf + 1;
  }
  return out;
}

std::string slides_to_markdown(const std::vector<SlideView>& slides) {
  std::string out;
  for (const auto& slide : slides) {
    const auto outline = slide_outline(slide);
    if (!outline) continue;
    // Tests the output rather than the slide's index, so skipped slides without text leave no gap.
    // Title "T" with text "x", then title "U", gives "# T\n\nx\n\n\n# U\n".
    if (!out.empty()) out += "\n\n";
    out += "# " + slide_markdown_text(outline->title, true) + "\n";
    for (const auto& t : outline->texts) out += "\n" + slide_markdown_text(t) + "\n";
  }
  return out;
}

}  // namespace wd::paper_turn
