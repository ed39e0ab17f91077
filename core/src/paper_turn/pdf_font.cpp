#include "paper_turn/pdf_font.hpp"

#include <filesystem>
#include <mutex>
#include <vector>

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

namespace wd::paper_turn {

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

const FallbackFont* FallbackFont::system() {
  static const FallbackFont* font = [] () -> const FallbackFont* {
    for (const char* path : kCandidates) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path, ec)) continue;
      hb_blob_t* blob = hb_blob_create_from_file_or_fail(path);
      if (!blob) continue;
      const unsigned faces = hb_face_count(blob);
      unsigned pick = 0;
      for (unsigned i = 0; i < faces; ++i) {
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
      out->h_->upem = hb_face_get_upem(out->h_->face);
      out->h_->font = hb_font_create(out->h_->face);
      hb_font_set_scale(out->h_->font, static_cast<int>(out->h_->upem), static_cast<int>(out->h_->upem));
      hb_font_make_immutable(out->h_->font);
      out->ps_name_ = face_name(out->h_->face, HB_OT_NAME_ID_POSTSCRIPT_NAME);
      if (out->ps_name_.empty()) out->ps_name_ = "NotoSansCJK";
      return out;
    }
    return nullptr;
  }();
  return font;
}

FallbackFont::~FallbackFont() {
  if (!h_) return;
  hb_font_destroy(h_->font);
  hb_face_destroy(h_->face);
  hb_blob_destroy(h_->blob);
  delete h_;
}

std::optional<std::uint16_t> FallbackFont::glyph(char32_t c) const {
  hb_codepoint_t g = 0;
  if (!hb_font_get_nominal_glyph(h_->font, c, &g) || g == 0 || g > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(g);
}

int FallbackFont::advance(std::uint16_t glyph) const {
  const auto a = hb_font_get_glyph_h_advance(h_->font, glyph);
  return static_cast<int>((static_cast<long long>(a) * 1000 + h_->upem / 2) / h_->upem);
}

std::optional<std::string> FallbackFont::subset_cff(const std::set<std::uint16_t>& glyphs) const {
  std::lock_guard lock(h_->subset_lock);
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (!input) return std::nullopt;
  hb_set_t* gs = hb_subset_input_glyph_set(input);
  hb_set_add(gs, 0);
  for (const auto g : glyphs) hb_set_add(gs, g);
  // Keeping glyph ids lets the content streams use the ids of the full font as CIDs.
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_DESUBROUTINIZE);
  hb_face_t* sub = hb_subset_or_fail(h_->face, input);
  hb_subset_input_destroy(input);
  if (!sub) return std::nullopt;
  hb_blob_t* cff = hb_face_reference_table(sub, HB_TAG('C', 'F', 'F', ' '));
  unsigned len = 0;
  const char* data = hb_blob_get_data(cff, &len);
  std::optional<std::string> out;
  if (data && len > 0) out.emplace(data, len);
  hb_blob_destroy(cff);
  hb_face_destroy(sub);
  return out;
}

}  // namespace wd::paper_turn
