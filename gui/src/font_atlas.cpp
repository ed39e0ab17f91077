#include "font_atlas.hpp"

#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <type_traits>
#include <utility>

#include "common/jobs.hpp"
#include "common/store.hpp"
#include "common/checksum.hpp"
#include "platform/mapped_file.hpp"
#include "embedded_fonts.hpp"
#include "glyph_ranges.hpp"
#include "i18n/texts.hpp"

namespace wd::fonts {

namespace {

struct BakedFont {
  std::string family;
  float size = 0;
  ImFont* font = nullptr;
  std::vector<std::string> members;
  // The replacement glyph's top-left texture corner, from which the stand-ins are told apart;
  // none for a font without stand-ins (the icons).
  std::optional<ImVec2> stand_in_base;
  bool added = false;  // a size baked on demand, not planned
};

// Baked fonts per atlas. An atlas is shared by every context created on it.
std::mutex registry_mutex;
std::map<const ImFontAtlas*, std::vector<BakedFont>>& registry() {
  static std::map<const ImFontAtlas*, std::vector<BakedFont>> fonts;
  return fonts;
}
// Counts the installs per atlas, so that readers of the glyphs know when theirs went stale.
std::map<const ImFontAtlas*, int>& generations() {
  static std::map<const ImFontAtlas*, int> counts;
  return counts;
}

// A character the atlas lacks is drawn with a stand-in: a copy of the replacement glyph whose
// texture corner is moved by a fraction of a texel that spells the character (low byte across,
// high byte down, in steps of 2^-22). The picture is the replacement glyph's; the frame's draw
// data then tells which characters were wanted. Exact in float: the steps are multiples of the
// corners' own precision, and a difference of nearby values is exact.
constexpr float kStandInStep = 1.0f / 4194304.0f;
constexpr float kStandInSpan = 256.0f * kStandInStep;

bool wants_stand_in(unsigned c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;  // controls
  if (c >= 0xD800 && c <= 0xF8FF) return false;              // surrogates and private use (icons)
  if (c >= 0xFE00 && c <= 0xFE0F) return false;              // variation selectors draw nothing
  return c < 0xFFFE;
}

// Appends a stand-in for every character the font's glyphs lack; returns the replacement glyph's
// corner, or none when the font has no visible replacement glyph to stand in.
std::optional<ImVec2> add_stand_ins(ImVector<ImFontGlyph>& glyphs, ImWchar fallback_char) {
  const ImFontGlyph* fallback = nullptr;
  std::vector<bool> have(0x10000, false);
  for (const ImFontGlyph& g : glyphs) {
    if (g.Codepoint < 0x10000) have[g.Codepoint] = true;
    if (g.Codepoint == fallback_char) fallback = &g;
  }
  if (!fallback || !fallback->Visible) return std::nullopt;
  const ImFontGlyph model = *fallback;
  std::vector<ImFontGlyph> added;
  added.reserve(0x10000);
  for (unsigned c = 0x20; c < 0x10000; ++c) {
    if (have[c] || !wants_stand_in(c)) continue;
    ImFontGlyph g = model;
    g.Codepoint = c;
    const float du = static_cast<float>(c & 0xFF) * kStandInStep;
    const float dv = static_cast<float>(c >> 8) * kStandInStep;
    g.U0 += du;
    g.U1 += du;
    g.V0 += dv;
    g.V1 += dv;
    added.push_back(g);
  }
  // The lookup table holds 16-bit indices, 0xFFFF meaning none.
  if (glyphs.Size + added.size() >= 0xFFFF) return std::nullopt;
  const int base = glyphs.Size;
  glyphs.resize(base + static_cast<int>(added.size()));
  std::copy(added.begin(), added.end(), glyphs.begin() + base);
  return ImVec2(model.U0, model.V0);
}

// A glyph a few texels thin (the one stroke of "一" at the button size, a dot) drawn smaller than
// its baked size can fall between two rows (or columns) of pixel centres, or be sampled only at
// its faint edge, and come out blank.
// Its quad is widened by half a texel on each side of that axis, into the transparent padding
// the atlas keeps around every glyph: drawn at its baked size it paints the same pixels, drawn
// smaller it always covers a pixel centre.
void widen_thin_glyphs(ImVector<ImFontGlyph>& glyphs, int tex_width, int tex_height) {
  if (tex_width <= 0 || tex_height <= 0) return;
  const float du = 0.5f / static_cast<float>(tex_width), dv = 0.5f / static_cast<float>(tex_height);
  for (ImFontGlyph& g : glyphs) {
    if (!g.Visible) continue;
    if (g.X1 - g.X0 < 3.0f) g.X0 -= 0.5f, g.X1 += 0.5f, g.U0 -= du, g.U1 += du;
    if (g.Y1 - g.Y0 < 3.0f) g.Y0 -= 0.5f, g.Y1 += 0.5f, g.V0 -= dv, g.V1 += dv;
  }
}

}  // namespace

BakePlan default_bake_plan() {
  BakePlan plan;
  plan.entries.push_back({std::string(kProportional), {12.5f, 14.0f}});
  plan.entries.push_back({std::string(kMonospace), {13.0f}});
  plan.entries.push_back({std::string(kLucide), {14.0f, 18.0f}});
  return plan;
}

bool font_is_scalable(const FontData& data) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  bool scalable = false;
  if (FT_New_Memory_Face(library, data.bytes.data(), static_cast<FT_Long>(data.bytes.size()),
                         static_cast<FT_Long>(data.index), &face) == 0) {
    scalable = FT_IS_SCALABLE(face);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return scalable;
}

namespace {

// Texture width of every partial bake, so that their textures stack into one.
constexpr int kTextureWidth = 2048;

// One family at one size, baked into an atlas of its own.
struct PartBake {
  const BakePlan::Entry* entry = nullptr;
  float size = 0;
};

std::optional<AtlasImage> bake_part(const FontDefinitions& defs, const std::vector<std::string>& family,
                                    const std::string& family_name, float size, const GlyphRanges& text_ranges,
                                    const std::map<std::string, bool, std::less<>>& drawable) {
  ImFontAtlas atlas;
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  atlas.TexDesiredWidth = kTextureWidth;

  AtlasImage::Font out;
  out.family = family_name;
  out.size = size;
  ImFont* font = nullptr;
  std::vector<std::pair<const unsigned char*, std::uint32_t>> faces;
  for (const std::string& name : family) {
    auto data_it = defs.font_data.find(name);
    auto draw_it = drawable.find(name);
    if (data_it == defs.font_data.end() || draw_it == drawable.end() || !draw_it->second) continue;
    const FontData& data = data_it->second;
    // The same face twice adds no glyph; skip the work.
    std::pair face{data.bytes.data(), data.index};
    if (std::find(faces.begin(), faces.end(), face) != faces.end()) continue;
    faces.push_back(face);

    ImFontConfig config;
    // Marked as the atlas's so that it is not copied (the CJK collections are tens of
    // megabytes); the mark is taken back before the atlas could free it.
    config.FontDataOwnedByAtlas = true;
    config.MergeMode = font != nullptr;
    config.FontNo = static_cast<int>(data.index);
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.GlyphOffset.y = data.tweak.y_offset + data.tweak.y_offset_factor * size;
    ImFormatString(config.Name, IM_ARRAYSIZE(config.Name), "%s %s %.1fpx", family_name.c_str(), name.c_str(), size);
    const GlyphRanges& ranges = name == kLucide ? icon_glyph_ranges() : text_ranges;
    ImFont* added = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.bytes.data()),
                                               static_cast<int>(data.bytes.size()), size * data.tweak.scale,
                                               &config, ranges.data());
    if (!font) font = added;
    out.members.push_back(name);
  }
  if (!font) return AtlasImage{};
  const bool built = atlas.Build();
  for (ImFontConfig& config : atlas.ConfigData) config.FontDataOwnedByAtlas = false;
  if (!built || !atlas.TexPixelsAlpha8) return std::nullopt;

  AtlasImage image;
  image.width = atlas.TexWidth;
  image.height = atlas.TexHeight;
  image.alpha.assign(atlas.TexPixelsAlpha8, atlas.TexPixelsAlpha8 + static_cast<std::size_t>(atlas.TexWidth) * atlas.TexHeight);
  image.uv_white = atlas.TexUvWhitePixel;
  image.uv_lines.assign(std::begin(atlas.TexUvLines), std::end(atlas.TexUvLines));
  out.font_size = font->FontSize;
  out.ascent = font->Ascent;
  out.descent = font->Descent;
  out.metrics_surface = font->MetricsTotalSurface;
  out.fallback_char = font->FallbackChar;
  out.ellipsis_char = font->EllipsisChar;
  out.dot_char = font->DotChar;
  out.glyphs.assign(font->Glyphs.begin(), font->Glyphs.end());
  image.fonts.push_back(std::move(out));
  return image;
}

// Stacks the partial images into one texture; texture coordinates follow their rows.
AtlasImage stack_images(std::vector<AtlasImage>& parts) {
  AtlasImage out;
  out.width = kTextureWidth;
  for (const AtlasImage& part : parts) out.height += part.height;
  out.alpha.assign(static_cast<std::size_t>(out.width) * out.height, 0);
  int top = 0;
  for (AtlasImage& part : parts) {
    if (part.height == 0) continue;
    std::copy(part.alpha.begin(), part.alpha.end(), out.alpha.begin() + static_cast<std::ptrdiff_t>(top) * out.width);
    const float scale = static_cast<float>(part.height) / static_cast<float>(out.height);
    const float offset = static_cast<float>(top) / static_cast<float>(out.height);
    auto v = [&](float value) { return value * scale + offset; };
    if (out.uv_lines.empty()) {
      out.uv_white = ImVec2(part.uv_white.x, v(part.uv_white.y));
      for (const ImVec4& line : part.uv_lines) out.uv_lines.push_back(ImVec4(line.x, v(line.y), line.z, v(line.w)));
    }
    for (AtlasImage::Font& font : part.fonts) {
      for (ImFontGlyph& glyph : font.glyphs) {
        glyph.V0 = v(glyph.V0);
        glyph.V1 = v(glyph.V1);
      }
      out.fonts.push_back(std::move(font));
    }
    top += part.height;
  }
  return out;
}

}  // namespace

BakePlan bake_plan_for(AppLocale lang) {
  BakePlan plan = default_bake_plan();
  plan.lang = lang;
  plan.ideographs = lang == AppLocale::ZhHans || lang == AppLocale::ZhHant || lang == AppLocale::Ja ||
                    lang == AppLocale::Ko;
  return plan;
}

std::optional<AtlasImage> bake_atlas_image(const FontDefinitions& defs, const BakePlan& plan,
                                           jobs::JobRunner* runner) {
  // Whether each font has outlines the builder can draw, settled once before any bake starts.
  std::map<std::string, bool, std::less<>> drawable;
  std::vector<PartBake> parts;
  for (const BakePlan::Entry& entry : plan.entries) {
    const std::vector<std::string>* family = defs.family(entry.family);
    if (!family) continue;
    for (const std::string& name : *family) {
      auto it = defs.font_data.find(name);
      if (it != defs.font_data.end() && !drawable.contains(name)) drawable.emplace(name, font_is_scalable(it->second));
    }
    for (float size : entry.sizes) parts.push_back(PartBake{&entry, size});
  }

  std::vector<std::optional<AtlasImage>> baked(parts.size());
  auto bake = [&](std::size_t i) {
    const BakePlan::Entry& entry = *parts[i].entry;
    baked[i] = bake_part(defs, *defs.family(entry.family), entry.family, parts[i].size, plan_text_ranges(plan), drawable);
  };
  if (runner && parts.size() > 1) {
    std::vector<jobs::Job<int>> started;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      started.push_back(runner->start("font atlas part", [&bake, i](jobs::JobContext&) {
        bake(i);
        return 0;
      }));
    }
    runner->wait_idle();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      auto result = started[i].take();
      if (!result || !*result) baked[i].reset();
    }
  } else {
    for (std::size_t i = 0; i < parts.size(); ++i) bake(i);
  }

  std::vector<AtlasImage> images;
  for (auto& image : baked) {
    if (!image) return std::nullopt;
    if (!image->fonts.empty()) images.push_back(std::move(*image));
  }
  if (images.empty()) return std::nullopt;
  return stack_images(images);
}

bool install_atlas_image(const AtlasImage& image, ImFontAtlas* atlas) {
  if (image.width <= 0 || image.height <= 0 || image.fonts.empty() ||
      image.alpha.size() != static_cast<std::size_t>(image.width) * image.height ||
      image.uv_lines.size() != static_cast<std::size_t>(IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1))
    return false;
  // The fonts the atlas holds are refilled in place (code that kept an ImFont pointer keeps a
  // valid one): each from the image's font of its family and size, or, for a size the image lacks
  // (one baked on demand for an earlier glyph set), from the image's nearest size of its family,
  // until that size is baked again. The image's other fonts are added.
  std::vector<BakedFont> kept;
  {
    std::lock_guard lock(registry_mutex);
    auto it = registry().find(atlas);
    if (it != registry().end() && static_cast<std::size_t>(atlas->Fonts.Size) == it->second.size()) {
      kept = it->second;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        const bool family_there = std::any_of(image.fonts.begin(), image.fonts.end(),
                                              [&](const AtlasImage::Font& f) { return f.family == kept[i].family; });
        if (kept[i].font != atlas->Fonts[static_cast<int>(i)] || !family_there) {
          kept.clear();
          break;
        }
      }
    }
  }
  if (kept.empty()) {
    atlas->Clear();
  } else {
    atlas->ClearInputData();
    atlas->ClearTexData();
  }
  atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  auto fill = [&](ImFont* font, const AtlasImage::Font& in) -> std::optional<ImVec2> {
    font->ContainerAtlas = atlas;
    font->FontSize = in.font_size;
    font->Ascent = in.ascent;
    font->Descent = in.descent;
    font->MetricsTotalSurface = in.metrics_surface;
    font->FallbackChar = in.fallback_char;
    font->EllipsisChar = in.ellipsis_char;
    font->DotChar = in.dot_char;
    font->Glyphs.resize(static_cast<int>(in.glyphs.size()));
    std::copy(in.glyphs.begin(), in.glyphs.end(), font->Glyphs.begin());
    if (in.family != kLucide) widen_thin_glyphs(font->Glyphs, image.width, image.height);
    std::optional<ImVec2> stand_in_base;
    if (in.family != kLucide) stand_in_base = add_stand_ins(font->Glyphs, in.fallback_char);
    font->BuildLookupTable();
    return stand_in_base;
  };
  std::vector<BakedFont> baked;
  std::vector<bool> used(image.fonts.size(), false);
  for (const BakedFont& old : kept) {
    std::size_t source = image.fonts.size();
    for (std::size_t j = 0; j < image.fonts.size(); ++j)
      if (!used[j] && image.fonts[j].family == old.family && image.fonts[j].size == old.size) source = j;
    const bool exact = source < image.fonts.size();
    if (!exact)
      for (std::size_t j = 0; j < image.fonts.size(); ++j)
        if (image.fonts[j].family == old.family &&
            (source == image.fonts.size() ||
             std::fabs(image.fonts[j].size - old.size) < std::fabs(image.fonts[source].size - old.size)))
          source = j;
    const AtlasImage::Font& in = image.fonts[source];
    old.font->ClearOutputData();
    const std::optional<ImVec2> stand_in_base = fill(old.font, in);
    if (exact) {
      used[source] = true;
      baked.push_back(BakedFont{in.family, in.size, old.font, in.members, stand_in_base, in.added});
    } else {
      // Labelled with the data's own size, so that the size it stood for is asked for again.
      baked.push_back(BakedFont{in.family, in.size, old.font, in.members, stand_in_base, true});
    }
  }
  for (std::size_t j = 0; j < image.fonts.size(); ++j) {
    if (used[j]) continue;
    const AtlasImage::Font& in = image.fonts[j];
    ImFont* font = IM_NEW(ImFont);
    atlas->Fonts.push_back(font);
    const std::optional<ImVec2> stand_in_base = fill(font, in);
    baked.push_back(BakedFont{in.family, in.size, font, in.members, stand_in_base, in.added});
  }
  const std::size_t pixels = image.alpha.size();
  atlas->TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(pixels));
  std::copy(image.alpha.begin(), image.alpha.end(), atlas->TexPixelsAlpha8);
  atlas->TexWidth = image.width;
  atlas->TexHeight = image.height;
  atlas->TexUvScale = ImVec2(1.0f / static_cast<float>(image.width), 1.0f / static_cast<float>(image.height));
  atlas->TexUvWhitePixel = image.uv_white;
  std::copy(image.uv_lines.begin(), image.uv_lines.end(), atlas->TexUvLines);
  atlas->TexPixelsUseColors = false;
  atlas->TexReady = true;
  std::lock_guard lock(registry_mutex);
  registry()[atlas] = std::move(baked);
  ++generations()[atlas];
  return true;
}

int atlas_generation(const ImFontAtlas* atlas) {
  std::lock_guard lock(registry_mutex);
  auto it = generations().find(atlas);
  return it == generations().end() ? 0 : it->second;
}

bool is_stand_in(const ImFontAtlas* atlas, const ImFontGlyph& glyph) {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(atlas);
  if (it == registry().end()) return false;
  for (const BakedFont& font : it->second) {
    if (!font.stand_in_base) continue;
    const float du = glyph.U0 - font.stand_in_base->x;
    const float dv = glyph.V0 - font.stand_in_base->y;
    if (du >= 0 && dv >= 0 && du < kStandInSpan && dv < kStandInSpan && (du > 0 || dv > 0)) return true;
  }
  return false;
}

std::vector<ImWchar> missing_glyphs_drawn(const ImDrawData* data, const ImFontAtlas* atlas) {
  if (!data) return {};
  return missing_glyphs_drawn(std::span<ImDrawList* const>(data->CmdLists, static_cast<std::size_t>(std::max(data->CmdListsCount, 0))),
                              atlas);
}

std::vector<ImWchar> missing_glyphs_drawn(std::span<ImDrawList* const> lists, const ImFontAtlas* atlas) {
  std::vector<ImWchar> out;
  if (!atlas) return out;
  std::vector<ImVec2> bases;
  {
    std::lock_guard lock(registry_mutex);
    auto it = registry().find(atlas);
    if (it == registry().end()) return out;
    for (const BakedFont& font : it->second)
      if (font.stand_in_base &&
          std::find_if(bases.begin(), bases.end(), [&](ImVec2 b) { return b.x == font.stand_in_base->x && b.y == font.stand_in_base->y; }) == bases.end())
        bases.push_back(*font.stand_in_base);
  }
  if (bases.empty()) return out;
  std::vector<bool> seen(0x10000, false);
  auto look = [&](const ImVec2 uv) {
    for (const ImVec2 base : bases) {
      const float du = uv.x - base.x;
      const float dv = uv.y - base.y;
      if (!(du >= 0 && dv >= 0 && du < kStandInSpan && dv < kStandInSpan)) continue;
      const float ku = du / kStandInStep;
      const float kv = dv / kStandInStep;
      if (ku != std::floor(ku) || kv != std::floor(kv)) continue;
      const unsigned c = (static_cast<unsigned>(kv) << 8) | static_cast<unsigned>(ku);
      if (c == 0 || seen[c]) continue;
      seen[c] = true;
      out.push_back(static_cast<ImWchar>(c));
    }
  };
  for (const ImDrawList* list : lists) {
    if (!list) continue;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback || cmd.TextureId != atlas->TexID) continue;
      const unsigned end = cmd.IdxOffset + cmd.ElemCount;
      for (unsigned i = cmd.IdxOffset; i < end && i < static_cast<unsigned>(list->IdxBuffer.Size); ++i) {
        const unsigned v = cmd.VtxOffset + list->IdxBuffer[static_cast<int>(i)];
        if (v < static_cast<unsigned>(list->VtxBuffer.Size)) look(list->VtxBuffer[static_cast<int>(v)].uv);
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<AtlasImage> add_glyphs_to_image(const AtlasImage& image, const FontDefinitions& defs,
                                              std::span<const ImWchar> code_points) {
  // The space and the replacement character come along: the builder wants a font to hold some
  // glyph, and the image's fonts have both already (they are not added twice).
  std::vector<ImWchar> wanted(code_points.begin(), code_points.end());
  wanted.erase(std::remove(wanted.begin(), wanted.end(), ImWchar(0)), wanted.end());
  if (wanted.empty()) return std::nullopt;
  wanted.push_back(0x20);
  wanted.push_back(0xFFFD);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  GlyphRanges ranges;
  for (ImWchar c : wanted) {
    if (ranges.size() >= 2 && ranges.back() + 1 == c) {
      ranges.back() = c;
    } else {
      ranges.push_back(c);
      ranges.push_back(c);
    }
  }
  ranges.push_back(0);
  std::map<std::string, bool, std::less<>> drawable;
  std::vector<AtlasImage> parts{image};
  std::vector<std::size_t> owner;  // which font of the image each part's font joins
  for (std::size_t i = 0; i < image.fonts.size(); ++i) {
    const AtlasImage::Font& font = image.fonts[i];
    if (font.family == kLucide) continue;
    const std::vector<std::string>* family = defs.family(font.family);
    if (!family) continue;
    for (const std::string& name : *family) {
      auto it = defs.font_data.find(name);
      if (it != defs.font_data.end() && !drawable.contains(name)) drawable.emplace(name, font_is_scalable(it->second));
    }
    std::optional<AtlasImage> part = bake_part(defs, *family, font.family, font.size, ranges, drawable);
    if (!part || part->fonts.empty()) continue;
    parts.push_back(std::move(*part));
    owner.push_back(i);
  }
  if (parts.size() == 1) return std::nullopt;
  AtlasImage out = stack_images(parts);
  // The parts' fonts come after the image's own: their new glyphs join the font they were baked
  // for, and the parts' fonts go.
  const std::size_t own = image.fonts.size();
  bool added = false;
  for (std::size_t p = 0; p < owner.size(); ++p) {
    AtlasImage::Font& target = out.fonts[owner[p]];
    std::vector<bool> have(0x10000, false);
    for (const ImFontGlyph& g : target.glyphs) have[g.Codepoint & 0xFFFF] = true;
    for (const ImFontGlyph& g : out.fonts[own + p].glyphs) {
      if (have[g.Codepoint & 0xFFFF]) continue;
      target.glyphs.push_back(g);
      have[g.Codepoint & 0xFFFF] = true;
      added = true;
    }
  }
  out.fonts.resize(own);
  if (!added) return std::nullopt;
  return out;
}

bool bake_font_atlas(const FontDefinitions& defs, ImFontAtlas* atlas, const BakePlan& plan) {
  std::optional<AtlasImage> image = bake_atlas_image(defs, plan);
  if (image && install_atlas_image(*image, atlas)) return true;
  atlas->Clear();
  std::lock_guard lock(registry_mutex);
  registry()[atlas] = {};
  return false;
}

namespace {

// Bump when the bake changes in a way the key does not see (tweaks, builder settings, layout).
constexpr std::uint32_t kAtlasFormat = 1;
constexpr std::string_view kAtlasMagic = "WDATLAS\n";

void append_hex(std::string& out, std::uint64_t value) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  out += buf;
}

// The file a list picks, as load_first_font would: the first entry that opens as a non-empty
// regular file. Identified by path, face, size, modification time and inode.
void append_list_choice(std::string& key, std::span<const FontEntry> list) {
  for (const FontEntry& entry : list) {
    const std::string path(entry.path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    const bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    ::close(fd);
    if (!usable) continue;
    char buf[160];
    std::snprintf(buf, sizeof buf, "#%u size %lld mtime %lld.%09ld inode %llu", entry.index,
                  static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                  static_cast<long>(st.st_mtim.tv_nsec), static_cast<unsigned long long>(st.st_ino));
    key += path;
    key += buf;
    key += '\n';
    return;
  }
  key += "none\n";
}

// Little-endian plain values and length-prefixed blocks.
class Writer {
 public:
  template <class T>
  void put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    out_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void put_bytes(const void* data, std::size_t size) {
    put<std::uint64_t>(size);
    out_.append(static_cast<const char*>(data), size);
  }
  void put_string(std::string_view text) { put_bytes(text.data(), text.size()); }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <class T>
  bool get(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (in_.size() - pos_ < sizeof value) return false;
    std::memcpy(&value, in_.data() + pos_, sizeof value);
    pos_ += sizeof value;
    return true;
  }
  // A block of `count` elements of `size` bytes each, the count read first; false when it would
  // run past the end.
  bool get_block(std::string_view& block, std::size_t element_size) {
    std::uint64_t size = 0;
    if (!get(size) || size > in_.size() - pos_ || size % element_size != 0) return false;
    block = in_.substr(pos_, static_cast<std::size_t>(size));
    pos_ += static_cast<std::size_t>(size);
    return true;
  }
  bool get_string(std::string& text) {
    std::string_view block;
    if (!get_block(block, 1)) return false;
    text.assign(block);
    return true;
  }
  bool at_end() const { return pos_ == in_.size(); }
  std::size_t pos() const { return pos_; }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
};

template <class T>
bool get_array(Reader& r, std::vector<T>& out) {
  std::string_view block;
  if (!r.get_block(block, sizeof(T))) return false;
  out.resize(block.size() / sizeof(T));
  if (!block.empty()) std::memcpy(out.data(), block.data(), block.size());
  return true;
}

}  // namespace

std::string encode_atlas_image(const AtlasImage& image, std::string_view key) {
  Writer w;
  w.out().append(kAtlasMagic);
  w.put(kAtlasFormat);
  w.put_string(key);
  const std::size_t body_start = w.out().size();
  w.put<std::int32_t>(image.width);
  w.put<std::int32_t>(image.height);
  w.put_bytes(image.alpha.data(), image.alpha.size());
  w.put(image.uv_white);
  w.put_bytes(image.uv_lines.data(), image.uv_lines.size() * sizeof(ImVec4));
  w.put<std::uint64_t>(image.fonts.size());
  for (const AtlasImage::Font& font : image.fonts) {
    w.put_string(font.family);
    w.put(font.size);
    w.put<std::uint64_t>(font.members.size());
    for (const std::string& member : font.members) w.put_string(member);
    w.put(font.font_size);
    w.put(font.ascent);
    w.put(font.descent);
    w.put<std::int32_t>(font.metrics_surface);
    w.put(font.fallback_char);
    w.put(font.ellipsis_char);
    w.put(font.dot_char);
    w.put_bytes(font.glyphs.data(), font.glyphs.size() * sizeof(ImFontGlyph));
  }
  // A checksum of everything after the key catches a torn or altered file.
  const std::string& out = w.out();
  w.put(hash_bytes(out.data() + body_start, out.size() - body_start));
  return std::move(w.out());
}

std::optional<AtlasImage> decode_atlas_image(std::string_view bytes, std::string_view key) {
  if (!bytes.starts_with(kAtlasMagic)) return std::nullopt;
  Reader r(bytes.substr(kAtlasMagic.size()));
  std::uint32_t format = 0;
  std::string stored_key;
  if (!r.get(format) || format != kAtlasFormat || !r.get_string(stored_key) || stored_key != key) return std::nullopt;
  const std::size_t body_start = kAtlasMagic.size() + r.pos();
  if (bytes.size() < body_start + sizeof(std::uint64_t)) return std::nullopt;
  const std::size_t body_size = bytes.size() - body_start - sizeof(std::uint64_t);
  std::uint64_t stored_hash = 0;
  std::memcpy(&stored_hash, bytes.data() + body_start + body_size, sizeof stored_hash);
  if (hash_bytes(bytes.data() + body_start, body_size) != stored_hash) return std::nullopt;

  Reader body(bytes.substr(body_start, body_size));
  AtlasImage image;
  std::int32_t width = 0, height = 0;
  std::uint64_t font_count = 0;
  if (!body.get(width) || !body.get(height) || width <= 0 || height <= 0 || !get_array(body, image.alpha) ||
      image.alpha.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) ||
      !body.get(image.uv_white) || !get_array(body, image.uv_lines) ||
      image.uv_lines.size() != static_cast<std::size_t>(IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1) ||
      !body.get(font_count) || font_count == 0 || font_count > 1024)
    return std::nullopt;
  image.width = width;
  image.height = height;
  for (std::uint64_t i = 0; i < font_count; ++i) {
    AtlasImage::Font font;
    std::uint64_t member_count = 0;
    if (!body.get_string(font.family) || !body.get(font.size) || !body.get(member_count) || member_count > 1024)
      return std::nullopt;
    font.members.resize(static_cast<std::size_t>(member_count));
    for (std::string& member : font.members) {
      if (!body.get_string(member)) return std::nullopt;
    }
    std::int32_t surface = 0;
    if (!body.get(font.font_size) || !body.get(font.ascent) || !body.get(font.descent) || !body.get(surface) ||
        !body.get(font.fallback_char) || !body.get(font.ellipsis_char) || !body.get(font.dot_char) ||
        !get_array(body, font.glyphs) || font.glyphs.empty() || font.glyphs.size() >= 0xFFFF)
      return std::nullopt;
    font.metrics_surface = surface;
    image.fonts.push_back(std::move(font));
  }
  if (!body.at_end()) return std::nullopt;
  return image;
}

std::string font_choice_identity(std::span<const FontEntry> list) {
  std::string out;
  append_list_choice(out, list);
  return out;
}

std::filesystem::path atlas_cache_dir() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && *cache == '/') return std::filesystem::path(cache) / "Workdeck";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".cache" / "Workdeck";
  return {};
}

std::filesystem::path atlas_cache_file(const std::filesystem::path& dir, const BakePlan& plan) {
  if (!plan.scripts) return dir / ("font-atlas-interface-" + std::string(lang_code(plan.lang)) + ".bin");
  return dir / (plan.ideographs ? "font-atlas-ideographs.bin" : "font-atlas.bin");
}

const GlyphRanges& plan_text_ranges(const BakePlan& plan) {
  return plan.scripts ? text_glyph_ranges(plan.ideographs) : interface_glyph_ranges(plan.lang);
}

namespace {

// The hash of a table the program holds (the built-in fonts, the glyph ranges), made once per
// process: they cannot change while it runs.
std::uint64_t constant_bytes_hash(const void* data, std::size_t size) {
  static std::mutex mutex;
  static std::map<std::pair<const void*, std::size_t>, std::uint64_t> made;
  std::lock_guard lock(mutex);
  auto [it, fresh] = made.try_emplace({data, size}, 0);
  if (fresh) it->second = hash_bytes(data, size);
  return it->second;
}

}  // namespace

std::string atlas_cache_key(const BakePlan& plan) {
  std::string key;
  char buf[160];
  std::snprintf(buf, sizeof buf, "format %u imgui %d freetype %d.%d.%d glyph %zu\n", kAtlasFormat, IMGUI_VERSION_NUM,
                FREETYPE_MAJOR, FREETYPE_MINOR, FREETYPE_PATCH, sizeof(ImFontGlyph));
  key += buf;
  // The system's fonts are named by path, size, time and inode, looked at again every time: a
  // font installed, removed or replaced while the program runs gives another key.
  const std::pair<std::string_view, std::span<const FontEntry>> lists[] = {
      {"wide", kWideUnicodeFonts}, {"symbols", kSymbolFonts},   {"emoji", kEmojiFonts},
      {"zh-hans", kSimplifiedChineseFonts}, {"zh-hant", kTraditionalChineseFonts}, {"ja", kJapaneseFonts},
      {"ko", kKoreanFonts},        {"devanagari", kDevanagariFonts}, {"thai", kThaiFonts},
  };
  for (const auto& [name, list] : lists) {
    key += name;
    key += '=';
    append_list_choice(key, list);
  }
  key += "built-in ";
  for (std::span<const unsigned char> bytes : {lucide_ttf(), builtin_text_ttf(), builtin_mono_ttf()}) {
    append_hex(key, constant_bytes_hash(bytes.data(), bytes.size()));
    key += ' ';
  }
  key += "\nplan";
  for (const BakePlan::Entry& entry : plan.entries) {
    key += ' ';
    key += entry.family;
    for (float size : entry.sizes) {
      std::snprintf(buf, sizeof buf, " %a", static_cast<double>(size));
      key += buf;
    }
    key += ';';
  }
  key += plan.ideographs ? " ideographs" : " no-ideographs";
  key += plan.scripts ? " scripts" : " interface";
  key += "\nranges ";
  const GlyphRanges& text = plan_text_ranges(plan);
  const GlyphRanges& icons = icon_glyph_ranges();
  append_hex(key, constant_bytes_hash(text.data(), text.size() * sizeof(ImWchar)));
  key += ' ';
  append_hex(key, constant_bytes_hash(icons.data(), icons.size() * sizeof(ImWchar)));
  key += '\n';
  return key;
}

std::optional<LoadedAtlas> load_cached_atlas(const BakePlan& plan, const std::filesystem::path& dir) {
  if (dir.empty()) return std::nullopt;
  const std::optional<platform::MappedFile> mapped = platform::map_file_readonly(atlas_cache_file(dir, plan));
  if (!mapped) return std::nullopt;
  std::optional<AtlasImage> image = decode_atlas_image(mapped->text(), atlas_cache_key(plan));
  if (!image) return std::nullopt;
  return LoadedAtlas{std::move(*image), true, plan.ideographs, plan.scripts, {}};
}

std::string write_atlas_cache(const std::filesystem::path& dir, const BakePlan& plan, std::string_view bytes) {
  if (dir.empty()) return "no cache folder (neither XDG_CACHE_HOME nor HOME is set)";
  // A cache is baked again at the next start rather than written again later.
  if (auto saved = store::write_atomic(atlas_cache_file(dir, plan), bytes, store::WriteOptions{.retry = false, .follow_links = false}); !saved)
    return saved.error();
  return {};
}

namespace {

// Sizes text is baked at when drawn far from every planned size, and the most of them kept.
constexpr float kSizeLadder[] = {6, 7, 8, 9, 10, 11, 12.5f, 14, 16, 18, 20, 22, 24, 28, 32, 36, 40, 48};
constexpr std::size_t kMostAddedSizes = 10;

// Sizes asked of family_font that no baked size of the family comes near, per atlas.
std::map<const ImFontAtlas*, std::vector<std::pair<std::string, float>>>& wanted_sizes() {
  static std::map<const ImFontAtlas*, std::vector<std::pair<std::string, float>>> sizes;
  return sizes;
}

}  // namespace

ImFont* family_font(ImFontAtlas* atlas, std::string_view family, float size) {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(atlas);
  if (it == registry().end()) return nullptr;
  ImFont* best = nullptr;
  float best_size = 0;
  float best_distance = 0;
  std::size_t added = 0;
  for (const BakedFont& font : it->second) {
    if (font.family != family) continue;
    if (font.added) ++added;
    float distance = std::fabs(font.size - size);
    if (!best || distance < best_distance) {
      best = font.font;
      best_size = font.size;
      best_distance = distance;
    }
  }
  // Text scaled far from its baked size loses thin strokes (scaled down) or goes soft (scaled
  // up): the nearest size of the ladder is wanted, for a text family (not the icons).
  if (best && (size < best_size * 0.8f || size > best_size * 1.25f) && size >= 5.0f && added < kMostAddedSizes &&
      family != kLucide) {
    const float* nearest = std::min_element(std::begin(kSizeLadder), std::end(kSizeLadder), [&](float a, float b) {
      return std::fabs(a - size) < std::fabs(b - size);
    });
    const bool baked = std::any_of(it->second.begin(), it->second.end(), [&](const BakedFont& f) {
      return f.family == family && f.size == *nearest;
    });
    auto& wanted = wanted_sizes()[atlas];
    const std::pair<std::string, float> entry{std::string(family), *nearest};
    if (!baked && std::find(wanted.begin(), wanted.end(), entry) == wanted.end()) wanted.push_back(entry);
  }
  return best;
}

std::vector<std::pair<std::string, float>> take_wanted_sizes(const ImFontAtlas* atlas) {
  std::lock_guard lock(registry_mutex);
  auto it = wanted_sizes().find(atlas);
  if (it == wanted_sizes().end()) return {};
  std::vector<std::pair<std::string, float>> wanted = std::exchange(it->second, {});
  // Text drawn again while its size was being baked asked for it again: baked now, it is not
  // baked a second time.
  const auto fonts = registry().find(atlas);
  if (fonts != registry().end())
    std::erase_if(wanted, [&](const std::pair<std::string, float>& w) {
      return std::any_of(fonts->second.begin(), fonts->second.end(),
                         [&](const BakedFont& f) { return f.family == w.first && f.size == w.second; });
    });
  return wanted;
}

std::optional<AtlasImage> add_sizes_to_image(const AtlasImage& image, const FontDefinitions& defs,
                                             std::span<const std::pair<std::string, float>> sizes) {
  std::map<std::string, bool, std::less<>> drawable;
  std::vector<AtlasImage> parts{image};
  for (const auto& [family_name, size] : sizes) {
    // The new size holds what the family's other sizes hold: their characters, added ones too.
    const AtlasImage::Font* model = nullptr;
    bool have = false;
    for (const AtlasImage::Font& font : image.fonts) {
      if (font.family != family_name) continue;
      if (font.size == size) have = true;
      if (!model || font.glyphs.size() > model->glyphs.size()) model = &font;
    }
    const std::vector<std::string>* family = defs.family(family_name);
    if (have || !model || !family) continue;
    std::vector<ImWchar> chars;
    for (const ImFontGlyph& g : model->glyphs)
      if (g.Codepoint >= 0x20 && g.Codepoint < 0x10000) chars.push_back(static_cast<ImWchar>(g.Codepoint));
    std::sort(chars.begin(), chars.end());
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    GlyphRanges ranges;
    for (ImWchar c : chars) {
      if (ranges.size() >= 2 && ranges.back() + 1 == c) {
        ranges.back() = c;
      } else {
        ranges.push_back(c);
        ranges.push_back(c);
      }
    }
    ranges.push_back(0);
    for (const std::string& name : *family) {
      auto it = defs.font_data.find(name);
      if (it != defs.font_data.end() && !drawable.contains(name)) drawable.emplace(name, font_is_scalable(it->second));
    }
    std::optional<AtlasImage> part = bake_part(defs, *family, family_name, size, ranges, drawable);
    if (!part || part->fonts.empty()) continue;
    part->fonts.front().added = true;
    parts.push_back(std::move(*part));
  }
  if (parts.size() == 1) return std::nullopt;
  return stack_images(parts);
}

ImFont* family_font(std::string_view family, float size) {
  if (!ImGui::GetCurrentContext()) return nullptr;
  return family_font(ImGui::GetIO().Fonts, family, size);
}

std::vector<float> baked_sizes(ImFontAtlas* atlas, std::string_view family) {
  std::lock_guard lock(registry_mutex);
  std::vector<float> sizes;
  auto it = registry().find(atlas);
  if (it == registry().end()) return sizes;
  for (const BakedFont& font : it->second) {
    if (font.family == family) sizes.push_back(font.size);
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

std::vector<std::string> baked_members(ImFontAtlas* atlas, std::string_view family) {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(atlas);
  if (it == registry().end()) return {};
  for (const BakedFont& font : it->second) {
    if (font.family == family) return font.members;
  }
  return {};
}

}  // namespace wd::fonts
