#include "font_atlas.hpp"

#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "glyph_ranges.hpp"

namespace wd::fonts {

namespace {

struct BakedFont {
  std::string family;
  float size = 0;
  ImFont* font = nullptr;
  std::vector<std::string> members;
};

// Baked fonts per atlas. An atlas is shared by every context created on it.
std::mutex registry_mutex;
std::map<const ImFontAtlas*, std::vector<BakedFont>>& registry() {
  static std::map<const ImFontAtlas*, std::vector<BakedFont>> fonts;
  return fonts;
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

bool bake_font_atlas(const FontDefinitions& defs, ImFontAtlas* atlas, const BakePlan& plan) {
  atlas->Clear();
  atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;

  std::map<std::string, bool, std::less<>> drawable;
  auto can_draw = [&](const std::string& name) {
    auto it = drawable.find(name);
    if (it == drawable.end()) it = drawable.emplace(name, font_is_scalable(defs.font_data.find(name)->second)).first;
    return it->second;
  };

  std::vector<BakedFont> baked;
  for (const BakePlan::Entry& entry : plan.entries) {
    const std::vector<std::string>* family = defs.family(entry.family);
    if (!family) continue;
    for (float size : entry.sizes) {
      BakedFont out{entry.family, size, nullptr, {}};
      std::vector<std::pair<const unsigned char*, std::uint32_t>> faces;
      for (const std::string& name : *family) {
        auto data_it = defs.font_data.find(name);
        if (data_it == defs.font_data.end() || !can_draw(name)) continue;
        const FontData& data = data_it->second;
        // The same face twice adds no glyph; skip the work.
        std::pair face{data.bytes.data(), data.index};
        if (std::find(faces.begin(), faces.end(), face) != faces.end()) continue;
        faces.push_back(face);

        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        config.MergeMode = out.font != nullptr;
        config.FontNo = static_cast<int>(data.index);
        config.OversampleH = 1;
        config.OversampleV = 1;
        config.GlyphOffset.y = data.tweak.y_offset + data.tweak.y_offset_factor * size;
        ImFormatString(config.Name, IM_ARRAYSIZE(config.Name), "%s %s %.1fpx", entry.family.c_str(),
                       name.c_str(), size);
        const GlyphRanges& ranges = name == kLucide ? icon_glyph_ranges() : text_glyph_ranges();
        ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(data.bytes.data()),
                                                   static_cast<int>(data.bytes.size()),
                                                   size * data.tweak.scale, &config, ranges.data());
        if (!out.font) out.font = font;
        out.members.push_back(name);
      }
      if (out.font) baked.push_back(std::move(out));
    }
  }
  const bool built = atlas->Build();
  // The glyphs are in the texture now; the font files are no longer needed.
  atlas->ClearInputData();
  std::lock_guard lock(registry_mutex);
  registry()[atlas] = built ? std::move(baked) : std::vector<BakedFont>{};
  return built;
}

ImFont* family_font(ImFontAtlas* atlas, std::string_view family, float size) {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(atlas);
  if (it == registry().end()) return nullptr;
  ImFont* best = nullptr;
  float best_distance = 0;
  for (const BakedFont& font : it->second) {
    if (font.family != family) continue;
    float distance = std::fabs(font.size - size);
    if (!best || distance < best_distance) {
      best = font.font;
      best_distance = distance;
    }
  }
  return best;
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
