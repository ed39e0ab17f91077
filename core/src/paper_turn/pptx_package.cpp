// The package layer of the slide viewer: entries under normalised names, parts as bytes or cached
// text, relationship parts and their targets, and the images a part refers to.
#include <zip.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "paper_turn/pptx_view.hpp"

#include "common/text.hpp"

namespace wd::paper_turn {


// Reads a whole decimal integer with one optional sign; a missing node or attribute, stray
// characters and overflow all give 0. "+5" gives 5, "-5" gives -5 and "12pt" gives 0. Callers
// can't tell a given 0 from a missing value; given_int serves where that matters.
std::int64_t int_attr(const pugi::xml_node& node, std::string_view name) {
  if (!node) return 0;
  const auto a = attr_local(node, name);
  if (!a) return 0;
  std::string_view s(a.value());
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  // The magnitude is read unsigned so that the digits of the smallest int64 fit. from_chars stops
  // at the first non-digit, hence the check that it reached the end.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (v > kMax + 1) return 0;
    // The smallest value is returned directly, because its magnitude has no positive int64 to
    // negate.
    return v == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
  }
  if (v > kMax) return 0;
  return static_cast<std::int64_t>(v);
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN gives 0 and large values
// saturate, since casting a double outside the int64 range is undefined.
std::int64_t round_i64(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The bound is 2^63, which a double holds exactly; the int64 maximum itself does not fit a
  // double.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Gives index, cache and lookups one spelling: "/ppt\slides\slide1.xml" becomes
// "ppt/slides/slide1.xml". A path of slashes alone becomes empty.
std::string normalize_part_path(std::string_view path) {
  std::string out(path);
  for (auto& c : out) {
    if (c == '\\') c = '/';
  }
  const auto first = out.find_first_not_of('/');
  return first == std::string::npos ? std::string() : out.substr(first);
}

ConvResult<PptxPackage> PptxPackage::open(const fs::path& path) {
  auto zip = ZipReader::open(path);
  if (!zip) return tl::unexpected(zip.error());
  PptxPackage pkg(std::move(*zip));
  for (std::uint64_t i = 0; i < pkg.zip_.count(); ++i) {
    // Each entry is opened once as a probe, and one that can't be opened stays out of the index.
    zip_file_t* f = zip_fopen_index(pkg.zip_.handle(), i, 0);
    if (!f) {
      // Clears the error the failed probe left on the shared archive handle.
      zip_error_clear(pkg.zip_.handle());
      continue;
    }
    zip_fclose(f);
    // When two entries normalise to the same name, the later one wins.
    pkg.index_[normalize_part_path(pkg.zip_.info(i).name)] = i;
  }
  return pkg;
}

// An exact name is tried first, then a scan that ignores ASCII case. A missing part, one over
// kMaxPartBytes and a failed read all give nullopt.
std::optional<std::string> PptxPackage::read_bytes(std::string_view part) const {
  const std::string name = normalize_part_path(part);
  std::optional<std::uint64_t> idx;
  if (const auto it = index_.find(name); it != index_.end()) {
    idx = it->second;
  } else {
    for (const auto& [entry, number] : index_) {
      if (ascii_iequals(entry, name)) {
        idx = number;
        break;
      }
    }
  }
  if (!idx) return std::nullopt;
  // The size in the entry's record is checked before reading, and the read gets the same limit.
  if (zip_.info(*idx).size > kMaxPartBytes) return std::nullopt;
  auto r = zip_.read(*idx, kMaxPartBytes);
  if (r.status != ZipReader::ReadStatus::Ok) return std::nullopt;
  return std::move(r.data);
}

// The cache key is the normalised name, so "/ppt/a.xml" and "ppt/a.xml" share one entry. Failures
// aren't cached and are looked up again.
std::optional<std::string> PptxPackage::read_text(std::string_view part) {
  const std::string name = normalize_part_path(part);
  if (const auto it = text_cache_.find(name); it != text_cache_.end()) return it->second;
  auto bytes = read_bytes(name);
  if (!bytes) return std::nullopt;
  std::string text = utf8_lossy(*bytes);
  text_cache_[name] = text;
  return text;
}

// Maps relationship ids to targets. Unparsable XML gives an empty map, external targets and
// entries without an Id are left out, and a repeated Id keeps the last one.
RelMap parse_rels(const std::string& text) {
  RelMap out;
  const auto doc = parse_xml(text);
  if (!doc) return out;
  auto visit = [&](auto&& self, const pugi::xml_node& node) -> void {
    for (auto c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      if (is_local(c, "Relationship")) {
        const auto mode = attr_local(c, "TargetMode");
        const auto id = attr_local(c, "Id");
        if (!(mode && std::string_view(mode.value()) == "External") && id) {
          const std::string_view type = attr_local(c, "Type").value();
          // Matching the end of the type ignores the namespace before it. The leading slash keeps
          // the kinds apart: "/slideLayout" does not end with "/slide".
          RelKind kind = RelKind::Other;
          if (type.ends_with("/slide")) kind = RelKind::Slide;
          else if (type.ends_with("/slideLayout")) kind = RelKind::SlideLayout;
          else if (type.ends_with("/slideMaster")) kind = RelKind::SlideMaster;
          else if (type.ends_with("/image")) kind = RelKind::Image;
          else if (type.ends_with("/theme")) kind = RelKind::Theme;
          out[id.value()] = PartRel{attr_local(c, "Target").value(), kind};
        }
      }
      self(self, c);
    }
  };
  visit(visit, *doc);
  return out;
}

// "ppt/slides/slide1.xml" gives "ppt/slides/_rels/slide1.xml.rels".
std::string rels_path_of(std::string_view part) {
  const auto slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

// A relative target starts from the folder of the source part: "../media/image1.png" seen from
// "ppt/slides/slide1.xml" gives "ppt/media/image1.png".
std::string resolve_part_target(std::string_view source, std::string_view target) {
  std::string t(target);
  for (auto& c : t) {
    if (c == '\\') c = '/';
  }
  // A target with a leading slash counts from the package root, so the source folder plays no
  // part.
  if (t.starts_with('/')) return t.substr(1);
  std::vector<std::string> stack;
  const auto slash = source.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : source.substr(0, slash);
  auto split = [](std::string_view s, auto&& each) {
    std::size_t start = 0;
    while (start <= s.size()) {
      const auto next = s.find('/', start);
      each(s.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
      if (next == std::string_view::npos) break;
      start = next + 1;
    }
  };
  split(folder, [&](std::string_view seg) {
    if (!seg.empty()) stack.emplace_back(seg);
  });
  split(t, [&](std::string_view seg) {
    if (seg.empty() || seg == ".") return;
    if (seg == "..") {
      // A ".." above the root is ignored.
      if (!stack.empty()) stack.pop_back();
      return;
    }
    stack.emplace_back(seg);
  });
  std::string out;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i) out += '/';
    out += stack[i];
  }
  return out;
}

// Keyed by relationship id, the value a blip's embed attribute carries. An image that can't be
// read is left out, so its shape later finds no picture.
ImageMap load_rel_images(const PptxPackage& package, const RelMap& rels, std::string_view part) {
  ImageMap out;
  for (const auto& [id, rel] : rels) {
    if (rel.kind != RelKind::Image) continue;
    if (auto bytes = package.read_bytes(resolve_part_target(part, rel.target))) out[id] = std::move(*bytes);
  }
  return out;
}

// Looks at the element itself, or else at the first blip below it in document order. A blip
// without an embed attribute, or with an id absent from the map, gives nullopt.
std::optional<std::string> blip_image_bytes(const pugi::xml_node& element, const ImageMap& images) {
  pugi::xml_node blip;
  if (is_local(element, "blip")) {
    blip = element;
  } else {
    auto find = [&](auto&& self, const pugi::xml_node& n) -> pugi::xml_node {
      for (auto c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (is_local(c, "blip")) return c;
        if (auto d = self(self, c)) return d;
      }
      return {};
    };
    blip = find(find, element);
  }
  if (!blip) return std::nullopt;
  const auto embed = attr_local(blip, "embed");
  if (!embed) return std::nullopt;
  const auto it = images.find(embed.value());
  if (it == images.end()) return std::nullopt;
  return it->second;
}

}  // namespace wd::paper_turn
