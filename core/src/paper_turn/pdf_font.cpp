/*
 * Finds an installed font for a character, shapes text with it through HarfBuzz and cuts out the
 * glyphs a PDF embeds. for_char() walks a process-wide chain of fonts that starts short and grows
 * as characters ask for more, while system() gives the CJK font alone. The glyph ids from glyph()
 * and shape() are what subset() takes, and they stay valid in the cut font. Widths and offsets
 * come out in thousandths of an em, whatever units the font uses. char_direction() sorts
 * characters by reading direction and needs no font.
 */
#include "paper_turn/pdf_font.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <mutex>
#include <vector>

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

namespace wd::paper_turn {

// One reference each to the blob, face and font, given back by the destructor. The face and font
// are made immutable once set up, and subset_lock lets one subset() call at a time work on a font.
struct FallbackFont::Handles {
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  unsigned upem = 1000;
  mutable std::mutex subset_lock;
};

namespace {

// Simplified Chinese first: it is the interface's default language.
const char* const kCandidates[] = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJKsc-Regular.otf",
    "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc",
    "C:\\Windows\\Fonts\\NotoSansSC-VF.ttf",
};

// Asks twice: the first call only returns the name's length, the second fills a buffer with one
// byte more for the terminator, which the resize then cuts off. A face without that English name
// gives an empty string.
std::string face_name(hb_face_t* face, hb_ot_name_id_t id) {
  unsigned len = 0;
  len = hb_ot_name_get_utf8(face, id, hb_language_from_string("en", -1), &len, nullptr);
  std::string s(len + 1, '\0');
  unsigned size = len + 1;
  hb_ot_name_get_utf8(face, id, hb_language_from_string("en", -1), &size, s.data());
  s.resize(size);
  return s;
}

}  // namespace

// Returns null for a path that is no regular file, can't be read or holds no face, so callers can
// simply try the next path. Otherwise the caller owns the new object.
FallbackFont* FallbackFont::open(const char* path, bool prefer_sc) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(path);
  if (!blob) return nullptr;
  const unsigned faces = hb_face_count(blob);
  if (faces == 0) {
    hb_blob_destroy(blob);
    return nullptr;
  }
  unsigned pick = 0;
  // A collection file holds several faces; the first whose family name ends in " SC" is taken.
  // With no match, or without prefer_sc, face 0 stays picked.
  for (unsigned i = 0; prefer_sc && i < faces; ++i) {
    hb_face_t* f = hb_face_create(blob, i);
    const bool sc = face_name(f, HB_OT_NAME_ID_FONT_FAMILY).ends_with(" SC");
    hb_face_destroy(f);
    if (sc) {
      pick = i;
      break;
    }
  }
  auto* out = new FallbackFont();
  out->h_ = new Handles();
  out->h_->blob = blob;
  out->h_->face = hb_face_create(blob, pick);
  hb_face_make_immutable(out->h_->face);
  // At least 1, because shape() and advance() divide by it.
  out->h_->upem = std::max(1u, hb_face_get_upem(out->h_->face));
  out->h_->font = hb_font_create(out->h_->face);
  // With the scale equal to upem, HarfBuzz reports positions in the font's own units, which the
  // conversions to thousandths rely on.
  hb_font_set_scale(out->h_->font, static_cast<int>(out->h_->upem), static_cast<int>(out->h_->upem));
  hb_font_make_immutable(out->h_->font);
  // An absent table comes back as an empty blob, so the length tells whether the outlines are CFF.
  // subset() chooses its output by this.
  hb_blob_t* cff = hb_face_reference_table(out->h_->face, HB_TAG('C', 'F', 'F', ' '));
  unsigned len = 0;
  hb_blob_get_data(cff, &len);
  out->cff_ = len > 0;
  hb_blob_destroy(cff);
  out->ps_name_ = face_name(out->h_->face, HB_OT_NAME_ID_POSTSCRIPT_NAME);
  // A name in a PDF is one token: no blanks or delimiters.
  std::erase_if(out->ps_name_, [](char c) { return c <= ' ' || c > '~' || std::string_view("()<>[]{}/%#").find(c) != std::string_view::npos; });
  if (out->ps_name_.empty()) out->ps_name_ = std::filesystem::path(path).stem().string();
  out->path_ = path;
  return out;
}

const FallbackFont* FallbackFont::system() {
  // Runs once, even with several threads calling; a null result is remembered too, so the paths
  // are not tried again.
  static const FallbackFont* font = []() -> const FallbackFont* {
    for (const char* path : kCandidates)
      if (FallbackFont* f = open(path, true)) return f;
    return nullptr;
  }();
  return font;
}

namespace {

// The fonts tried after Noto Sans and the CJK font, in this order, opened one by one as a
// character none of the earlier ones has asks for them.
std::vector<std::string> later_candidates() {
  std::vector<std::string> out;
  for (const char* dir : {"/usr/share/fonts/truetype/noto", "/usr/share/fonts/noto", "/usr/share/fonts/google-noto"}) {
    std::error_code ec;
    // Sans faces first, then the Serif ones: some scripts (Tibetan, Tangut, Ahom, Dogra) come only
    // as Serif.
    std::vector<std::string> sans, serif;
    // A directory that doesn't exist sets ec and gives an empty loop.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      if (!name.ends_with("-Regular.ttf")) continue;
      if (name.starts_with("NotoSans") && name != "NotoSans-Regular.ttf") sans.push_back(e.path().string());
      else if (name.starts_with("NotoSerif") && name != "NotoSerif-Regular.ttf") serif.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting makes the choice of font the same on every run.
    std::sort(sans.begin(), sans.end());
    std::sort(serif.begin(), serif.end());
    out.insert(out.end(), sans.begin(), sans.end());
    out.insert(out.end(), serif.begin(), serif.end());
  }
  for (const char* f : {"/usr/share/fonts/truetype/noto/NotoSerif-Regular.ttf",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "C:\\Windows\\Fonts\\seguisym.ttf"})
    out.emplace_back(f);
  return out;
}

}  // namespace

// The lock covers the whole search, since a lookup may open fonts and extend the chain. Fonts in
// the chain are never freed, so the returned pointer stays good for the life of the process.
std::optional<FallbackFont::Pick> FallbackFont::for_char(char32_t c) {
  struct Chain {
    std::mutex lock;
    std::vector<const FallbackFont*> fonts;
    std::vector<std::string> waiting;  // not opened yet, in order
    bool started = false;
  };
  static Chain chain;
  std::lock_guard guard(chain.lock);
  if (!chain.started) {
    chain.started = true;
    for (const char* first : {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", "C:\\Windows\\Fonts\\segoeui.ttf"})
      if (const FallbackFont* f = open(first, false)) {
        chain.fonts.push_back(f);
        break;
      }
    if (const FallbackFont* cjk = system()) chain.fonts.push_back(cjk);
    chain.waiting = later_candidates();
    // Reversed so that pop_back() below takes the paths in their intended order.
    std::reverse(chain.waiting.begin(), chain.waiting.end());
  }
  for (const FallbackFont* f : chain.fonts)
    if (const auto g = f->glyph(c)) return Pick{f, *g};
  // Each path leaves the list before it is opened, so a file that fails is tried only once. A font
  // that opens joins the chain even if it lacks this character, as it may serve a later one. A
  // character no font has empties the list.
  while (!chain.waiting.empty()) {
    const std::string path = std::move(chain.waiting.back());
    chain.waiting.pop_back();
    const FallbackFont* f = open(path.c_str(), false);
    if (!f) continue;
    chain.fonts.push_back(f);
    if (const auto g = f->glyph(c)) return Pick{f, *g};
  }
  return std::nullopt;
}

CharDirection char_direction(char32_t c) {
  if (c < 128) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return CharDirection::Left;
    return CharDirection::Neutral;
  }
  hb_unicode_funcs_t* u = hb_unicode_funcs_get_default();
  const auto category = hb_unicode_general_category(u, c);
  // Tested before the script, or a Hebrew vowel point such as U+05B0 would count as Right instead
  // of Mark.
  if (category == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || category == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
      category == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK)
    return CharDirection::Mark;
  // Digits run left to right even inside right-to-left text: U+06F1 is Left here, though its
  // Arabic script would make it Right below.
  if (category == HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER) return CharDirection::Left;
  const hb_script_t script = hb_unicode_script(u, c);
  if (script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN)
    return CharDirection::Neutral;
  return hb_script_get_horizontal_direction(script) == HB_DIRECTION_RTL ? CharDirection::Right : CharDirection::Left;
}

FallbackFont::~FallbackFont() {
  if (!h_) return;
  hb_font_destroy(h_->font);
  hb_face_destroy(h_->face);
  hb_blob_destroy(h_->blob);
  delete h_;
}

// The plain character-to-glyph mapping, without shaping. Glyph 0 means the font lacks the
// character, and ids above 0xFFFF don't fit the 16-bit result; both count as not found.
std::optional<std::uint16_t> FallbackFont::glyph(char32_t c) const {
  hb_codepoint_t g = 0;
  if (!hb_font_get_nominal_glyph(h_->font, c, &g) || g == 0 || g > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(g);
}

// Glyphs come back in drawing order, left to right, so for right-to-left text the clusters, which
// are indexes into `text`, run downwards. Empty text and a failed allocation both give an empty
// result.
std::vector<FallbackFont::Shaped> FallbackFont::shape(std::u32string_view text, bool right_to_left) const {
  std::vector<Shaped> out;
  if (text.empty()) return out;
  hb_buffer_t* buf = hb_buffer_create();
  if (!buf) return out;
  static_assert(sizeof(char32_t) == sizeof(uint32_t));
  hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(text.data()), static_cast<int>(text.size()), 0,
                      static_cast<int>(text.size()));
  hb_buffer_set_direction(buf, right_to_left ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  // Each character its own cluster unless a glyph stands for several: a vowel sign drawn before
  // its consonant keeps its place in the text.
  hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_CHARACTERS);
  // Only unset properties are guessed, so the direction set above holds.
  hb_buffer_guess_segment_properties(buf);  // the script, from the text
  hb_shape(h_->font, buf, nullptr, 0);
  unsigned n = 0, np = 0;
  const hb_glyph_info_t* info = hb_buffer_allocation_successful(buf) ? hb_buffer_get_glyph_infos(buf, &n) : nullptr;
  const hb_glyph_position_t* pos = info ? hb_buffer_get_glyph_positions(buf, &np) : nullptr;
  if (info && pos && np == n) {
    // With upem 2048, an advance of 1024 becomes 500. A glyph id too large for 16 bits is stored
    // as 0, the missing-glyph shape.
    const double k = 1000.0 / h_->upem;
    out.reserve(n);
    for (unsigned i = 0; i < n; ++i)
      out.push_back({static_cast<std::uint16_t>(info[i].codepoint <= 0xFFFF ? info[i].codepoint : 0), info[i].cluster,
                     pos[i].x_advance * k, pos[i].x_offset * k, pos[i].y_offset * k});
  }
  hb_buffer_destroy(buf);
  return out;
}

int FallbackFont::advance(std::uint16_t glyph) const {
  const auto a = hb_font_get_glyph_h_advance(h_->font, glyph);
  // Adding half of upem rounds to nearest: 1130 units at upem 2048 is 551.76 and gives 552. The
  // product is taken in long long so that it can't overflow.
  return static_cast<int>((static_cast<long long>(a) * 1000 + h_->upem / 2) / h_->upem);
}

// Gives the bare CFF table for a CFF font and a whole font file otherwise, so the embedding code
// must tell the two apart. Returns nothing if HarfBuzz fails or the result is empty.
std::optional<std::string> FallbackFont::subset(const std::set<std::uint16_t>& glyphs) const {
  std::lock_guard lock(h_->subset_lock);
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (!input) return std::nullopt;
  hb_set_t* gs = hb_subset_input_glyph_set(input);
  // Glyph 0 is kept whatever the caller asks for, as a font needs its missing-glyph shape.
  hb_set_add(gs, 0);
  for (const auto g : glyphs) hb_set_add(gs, g);
  // Keeping glyph ids lets the content streams use the ids of the full font as CIDs.
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_DESUBROUTINIZE);
  hb_face_t* sub = hb_subset_or_fail(h_->face, input);
  hb_subset_input_destroy(input);
  if (!sub) return std::nullopt;
  hb_blob_t* bytes = cff_ ? hb_face_reference_table(sub, HB_TAG('C', 'F', 'F', ' ')) : hb_face_reference_blob(sub);
  unsigned len = 0;
  const char* data = hb_blob_get_data(bytes, &len);
  std::optional<std::string> out;
  // Copied out here because `data` points into the blob destroyed next.
  if (data && len > 0) out.emplace(data, len);
  hb_blob_destroy(bytes);
  hb_face_destroy(sub);
  return out;
}

}  // namespace wd::paper_turn
