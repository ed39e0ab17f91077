#include "fonts.hpp"

#include <imgui.h>

#include <ft2build.h>
#include FT_FREETYPE_H


#include <algorithm>
#include <atomic>
#include <array>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "common/jobs.hpp"
#include "common/text.hpp"
#include "embedded_fonts.hpp"
#include "font_atlas.hpp"
#include "platform/mapped_file.hpp"
#include "style.hpp"

namespace wd::fonts {

namespace {

FontData builtin_data(std::span<const unsigned char> bytes) {
  FontData data;
  data.bytes = bytes;
  data.source = "built-in";
  return data;
}

std::vector<std::string>& family_list(FontDefinitions& defs, std::string_view name) {
  auto it = defs.families.find(name);
  if (it == defs.families.end()) it = defs.families.emplace(std::string(name), std::vector<std::string>{}).first;
  return it->second;
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

FontDefinitions default_font_definitions() {
  FontDefinitions defs;
  defs.font_data.emplace(kBuiltinText, builtin_data(builtin_text_ttf()));
  defs.font_data.emplace(kBuiltinMono, builtin_data(builtin_mono_ttf()));
  defs.families.emplace(kProportional, std::vector<std::string>{std::string(kBuiltinText)});
  defs.families.emplace(kMonospace,
                        std::vector<std::string>{std::string(kBuiltinMono), std::string(kBuiltinText)});
  return defs;
}

std::optional<AtlasImage> bake_system_atlas(const BakePlan& plan) {
  // Each family size bakes on a job of its own; the runner lives for this bake only.
  jobs::JobRunner parts;
  std::optional<AtlasImage> image =
      bake_atlas_image(map_font_definitions(&bitmap_only_font_file), plan, &parts);
  parts.shutdown();
  return image;
}

std::optional<LoadedAtlas> load_or_bake_atlas(const BakePlan& plan, const std::filesystem::path& dir) {
  if (auto cached = load_cached_atlas(plan, dir)) return cached;
  std::optional<AtlasImage> image = bake_system_atlas(plan);
  if (!image) return std::nullopt;
  LoadedAtlas loaded{std::move(*image), false, plan.ideographs, plan.scripts, {}};
  loaded.cache_error = write_atlas_cache(dir, plan, encode_atlas_image(loaded.image, atlas_cache_key(plan)));
  return loaded;
}

std::optional<RasterFont> load_cue_font(std::string_view family, const FileReader& read) {
  if (family == kCueJp) return font_files::first_readable_font(kJapaneseFonts, read);
  if (family == kCueKr) return font_files::first_readable_font(kKoreanFonts, read);
  if (family == kCueCjk) return font_files::first_readable_font(kSimplifiedChineseFonts, read);
  if (family == kCueSans) return font_files::first_readable_font(kWideUnicodeFonts, read);
  return std::nullopt;
}

std::vector<RasterFont> build_raster_fonts(const FileReader& read) {
  std::vector<RasterFont> out;
  const FontDefinitions defs = default_font_definitions();
  std::vector<std::string> names;
  if (const auto* family = defs.family(kProportional)) names = *family;
  for (const char* extra : {"Ubuntu-Light", "Hack"})
    if (std::find(names.begin(), names.end(), extra) == names.end()) names.emplace_back(extra);
  for (const auto& name : names) {
    auto it = defs.font_data.find(name);
    if (it == defs.font_data.end()) continue;
    auto copy = std::make_shared<const std::vector<unsigned char>>(it->second.bytes.begin(), it->second.bytes.end());
    out.push_back(RasterFont{std::move(copy), it->second.index, name});
  }
  for (auto& font : font_files::script_fallback_fonts(read)) out.push_back(std::move(font));
  return out;
}

std::optional<FontData> load_first_font(std::span<const FontEntry> list, const FileReader& read) {
  for (const FontEntry& entry : list) {
    FileBytes bytes = read(std::string(entry.path));
    if (!bytes) continue;
    FontData data;
    data.bytes = std::span<const unsigned char>(bytes->data(), bytes->size());
    data.owner = bytes;
    data.index = entry.index;
    data.source = std::string(entry.path);
    return data;
  }
  return std::nullopt;
}

void insert_fallback_at(FontDefinitions& defs, std::string_view name, std::size_t position) {
  for (std::string_view family : {kProportional, kMonospace}) {
    std::vector<std::string>& list = family_list(defs, family);
    if (contains(list, name)) continue;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(position, list.size())),
                std::string(name));
  }
}

void add_fallback_family(FontDefinitions& defs, std::string_view name) {
  for (std::string_view family : {kProportional, kMonospace}) {
    std::vector<std::string>& list = family_list(defs, family);
    if (!contains(list, name)) list.emplace_back(name);
  }
}

void add_named_family(FontDefinitions& defs, std::string_view family, FontData data) {
  defs.font_data.insert_or_assign(std::string(family), std::move(data));
  std::vector<std::string> list{std::string(family)};
  for (std::string_view fallback :
       {kUnicodeSys, kCjk, kCjkTw, kCjkJp, kCjkKr, kDevanagariSys, kThaiSys, kSymbolSys}) {
    if (defs.has_font(fallback) && !contains(list, fallback)) list.emplace_back(fallback);
  }
  defs.families.insert_or_assign(std::string(family), std::move(list));
}

bool bitmap_only_font_file(const std::string& path, std::uint32_t index) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  bool bitmap_only = false;
  if (FT_New_Face(library, path.c_str(), static_cast<FT_Long>(index), &face) == 0) {
    bitmap_only = !FT_IS_SCALABLE(face);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return bitmap_only;
}

namespace {

// The first usable font of a list (its face index and source set).
using ListLoader = std::function<std::optional<FontData>(std::span<const FontEntry>)>;

FontDefinitions build_definitions(const ListLoader& load, const BitmapOnlyProbe& bitmap_only) {
  FontDefinitions defs = default_font_definitions();
  defs.font_data.insert_or_assign(std::string(kLucide), builtin_data(lucide_ttf()));
  defs.families.insert_or_assign(std::string(kLucide), std::vector<std::string>{std::string(kLucide)});

  if (auto font = load(kWideUnicodeFonts)) {
    defs.font_data.insert_or_assign(std::string(kUnicodeSys), std::move(*font));
    insert_fallback_at(defs, kUnicodeSys, 1);
  }
  if (auto font = load(kSymbolFonts)) {
    defs.font_data.insert_or_assign(std::string(kSymbolSys), std::move(*font));
    insert_fallback_at(defs, kSymbolSys, 2);
  }
  // A bitmap-only emoji font is listed but not read: the atlas leaves it out.
  std::optional<FontData> emoji;
  for (const FontEntry& entry : kEmojiFonts) {
    const std::string path(entry.path);
    if (bitmap_only && bitmap_only(path, entry.index)) {
      emoji = FontData{};
      emoji->index = entry.index;
      emoji->source = path;
      break;
    }
    const FontEntry one[] = {entry};
    if ((emoji = load(one))) break;
  }
  if (auto& font = emoji) {
    font->tweak.scale = 0.9f;
    defs.font_data.insert_or_assign(std::string(kEmojiSys), std::move(*font));
    insert_fallback_at(defs, kEmojiSys, defs.has_font(kSymbolSys) ? 3 : 2);
  }
  const std::pair<std::span<const FontEntry>, std::string_view> scripts[] = {
      {kSimplifiedChineseFonts, kCjk}, {kTraditionalChineseFonts, kCjkTw}, {kJapaneseFonts, kCjkJp},
      {kKoreanFonts, kCjkKr},          {kDevanagariFonts, kDevanagariSys},
      {kThaiFonts, kThaiSys},
  };
  for (const auto& [list, name] : scripts) {
    if (auto font = load(list)) {
      defs.font_data.insert_or_assign(std::string(name), std::move(*font));
      add_fallback_family(defs, name);
    }
  }
  const std::pair<std::span<const FontEntry>, std::string_view> cues[] = {
      {kWideUnicodeFonts, kCueSans}, {kSimplifiedChineseFonts, kCueCjk},
      {kJapaneseFonts, kCueJp},      {kKoreanFonts, kCueKr},
  };
  for (const auto& [list, name] : cues) {
    if (auto font = load(list)) add_named_family(defs, name, std::move(*font));
  }
  return defs;
}

// The whole file mapped read-only, as font data of face 0; none for a missing, empty or
// non-regular file. The mapping ends with the last copy of the data.
std::optional<FontData> map_font_file(const std::string& path) {
  std::optional<platform::MappedFile> mapped = platform::map_file_readonly(path);
  if (!mapped) return std::nullopt;
  FontData data;
  data.bytes = mapped->bytes;
  data.owner = std::move(mapped->owner);
  data.source = path;
  return data;
}

}  // namespace

FontDefinitions build_font_definitions(const FileReader& read, const BitmapOnlyProbe& bitmap_only) {
  // One read per path: the CJK collections are large and several lists name the same file.
  std::unordered_map<std::string, FileBytes> seen;
  FileReader once = [&](const std::string& path) -> FileBytes {
    auto it = seen.find(path);
    if (it != seen.end()) return it->second;
    FileBytes bytes = read(path);
    seen.emplace(path, bytes);
    return bytes;
  };
  return build_definitions([&](std::span<const FontEntry> list) { return load_first_font(list, once); },
                           bitmap_only);
}

FontDefinitions map_font_definitions(const BitmapOnlyProbe& bitmap_only) {
  std::unordered_map<std::string, std::optional<FontData>> seen;
  return build_definitions(
      [&](std::span<const FontEntry> list) -> std::optional<FontData> {
        for (const FontEntry& entry : list) {
          const std::string path(entry.path);
          auto it = seen.find(path);
          if (it == seen.end()) it = seen.emplace(path, map_font_file(path)).first;
          if (!it->second) continue;
          FontData data = *it->second;
          data.index = entry.index;
          return data;
        }
        return std::nullopt;
      },
      bitmap_only);
}

namespace {

// The atlas started before the window opened. Its job hands the atlas over as soon as it has one
// and then writes the cache file, so the first frame never waits on the disk; the runner lives
// until exit (stop_font_jobs).
struct Prebake {
  std::mutex mutex;
  std::unique_ptr<jobs::JobRunner> runner;
  std::future<std::optional<LoadedAtlas>> atlas;
  // With an atlas asked for: the toolkit atlas the job installed the image into, once the image is
  // handed over. Owned here until take_prebaked_atlas hands it on.
  std::future<ImFontAtlas*> installed;
  ImFontAtlas* handed = nullptr;  // the one take_prebaked_atlas handed on
  std::optional<LoadedAtlas> handed_image;  // what it was installed from
};
Prebake& prebake() {
  static Prebake p;
  return p;
}

std::optional<LoadedAtlas> take_prebaked() {
  Prebake& p = prebake();
  std::lock_guard lock(p.mutex);
  if (!p.atlas.valid()) return std::nullopt;
  try {
    return p.atlas.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the job ended without an atlas
  }
}

// The atlas for the first frame of an interface in the plan's language: the plan's own when the
// cache holds it (or, for a language with ideographs, the same without them); else the atlas of
// the interface's own characters, a fraction of the glyphs, baked now. The full set follows
// through follow_interface_language once the first frame is drawn.
void make_first_atlas(const BakePlan& plan, const std::function<void(std::optional<LoadedAtlas>)>& hand_over) {
  const std::filesystem::path dir = atlas_cache_dir();
  BakePlan without_ideographs = plan;
  without_ideographs.ideographs = false;
  BakePlan interface = without_ideographs;
  interface.scripts = false;
  for (const BakePlan& cached_plan : {plan, without_ideographs, interface}) {
    if (auto cached = load_cached_atlas(cached_plan, dir)) {
      hand_over(std::move(cached));
      return;
    }
  }
  std::optional<AtlasImage> image = bake_system_atlas(interface);
  if (!image) {
    hand_over(std::nullopt);
    return;
  }
  std::string bytes = encode_atlas_image(*image, atlas_cache_key(interface));
  hand_over(LoadedAtlas{std::move(*image), false, interface.ideographs, interface.scripts, {}});
  if (std::string error = write_atlas_cache(dir, interface, bytes); !error.empty())
    std::fprintf(stderr, "workdeck: the font atlas cache was not written: %s\n", error.c_str());
}

// The two choices that make a glyph set.
struct GlyphSet {
  bool ideographs = false;
  bool scripts = true;
  bool operator==(const GlyphSet&) const = default;
};
GlyphSet glyph_set(const BakePlan& plan) { return GlyphSet{plan.ideographs, plan.scripts}; }

// The glyph set installed by install_fonts and the job making another for a new language; the
// characters drawn without a glyph and the job adding them.
struct Follow {
  std::mutex mutex;
  std::optional<GlyphSet> installed;  // what the context's atlas holds
  std::unique_ptr<jobs::JobRunner> runner;
  jobs::Job<std::optional<LoadedAtlas>> job;
  GlyphSet job_set;
  // The image installed last, which added glyphs extend.
  std::shared_ptr<const AtlasImage> image;
  std::vector<bool> asked = std::vector<bool>(0x10000, false);  // characters looked for already
  std::vector<ImWchar> pending;                                 // drawn without a glyph, not asked yet
  jobs::Job<std::optional<AtlasImage>> extend;
  std::shared_ptr<const AtlasImage> extend_base;                // the image the job extends
  std::function<void()> wake;
};
Follow& follow() {
  static Follow f;
  return f;
}

void report_atlas(const std::optional<LoadedAtlas>& loaded) {
  if (loaded && !loaded->cache_error.empty())
    std::fprintf(stderr, "workdeck: the font atlas cache was not written: %s\n", loaded->cache_error.c_str());
}

}  // namespace

void prebake_fonts(AppLocale lang, PrebakeInstall install) {
  Prebake& p = prebake();
  std::lock_guard lock(p.mutex);
  if (p.runner) return;
  p.runner = std::make_unique<jobs::JobRunner>();
  auto handover = std::make_shared<std::promise<std::optional<LoadedAtlas>>>();
  p.atlas = handover->get_future();
  std::shared_ptr<std::promise<ImFontAtlas*>> installed;
  if (install == PrebakeInstall::IntoAtlas) {
    installed = std::make_shared<std::promise<ImFontAtlas*>>();
    p.installed = installed->get_future();
  }
  const BakePlan plan = bake_plan_for(lang);
  p.runner->start("font atlas", [plan, handover, installed](jobs::JobContext&) {
    // The image goes into a toolkit atlas of its own here, off the window's thread: filling the
    // fonts (with a stand-in for every character they lack) and their lookup tables takes longer
    // than the rest of what the window does before its first frame.
    auto hand_over = [&](std::optional<LoadedAtlas> loaded) {
      ImFontAtlas* atlas = nullptr;
      if (installed && loaded) {
        atlas = IM_NEW(ImFontAtlas)();
        if (!install_atlas_image(loaded->image, atlas)) {
          IM_DELETE(atlas);
          atlas = nullptr;
        }
      }
      handover->set_value(std::move(loaded));
      if (installed) installed->set_value(atlas);
    };
    try {
      make_first_atlas(plan, hand_over);
    } catch (...) {
      try {
        handover->set_value(std::nullopt);
      } catch (const std::future_error&) {
        // handed over already; only the cache write failed
      }
      try {
        if (installed) installed->set_value(nullptr);
      } catch (const std::future_error&) {
      }
    }
  });
}

ImFontAtlas* take_prebaked_atlas() {
  Prebake& p = prebake();
  std::lock_guard lock(p.mutex);
  if (!p.installed.valid() || p.handed) return nullptr;
  ImFontAtlas* atlas = nullptr;
  try {
    atlas = p.installed.get();
  } catch (const std::future_error&) {
    return nullptr;  // the job ended without an atlas
  }
  if (!atlas) return nullptr;
  try {
    p.handed_image = p.atlas.get();
  } catch (const std::future_error&) {
  }
  if (!p.handed_image) {
    IM_DELETE(atlas);
    return nullptr;
  }
  p.handed = atlas;
  return atlas;
}

void install_fonts(ImGuiContext* ctx) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx);
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  std::optional<LoadedAtlas> loaded;
  bool installed = false;
  {
    // The context was made with the atlas the early start installed: nothing left to fill.
    Prebake& p = prebake();
    std::lock_guard lock(p.mutex);
    if (p.handed && p.handed == atlas && p.handed_image) {
      loaded = std::move(p.handed_image);
      p.handed_image.reset();
      installed = true;
    }
  }
  if (!loaded) loaded = take_prebaked();
  // Without an early start: the plan of the default interface language.
  if (!loaded) loaded = load_or_bake_atlas(default_bake_plan(), atlas_cache_dir());
  report_atlas(loaded);
  if (!installed) installed = loaded && install_atlas_image(loaded->image, atlas);
  std::shared_ptr<const AtlasImage> kept;
  if (installed) kept = std::make_shared<const AtlasImage>(std::move(loaded->image));
  if (!installed) {
    // Nothing could be baked from the definitions: the toolkit's own font keeps the text legible.
    atlas->Clear();
    atlas->AddFontDefault();
    atlas->Build();
  }
  if (ImFont* body = family_font(kProportional, text_styles().body)) ImGui::GetIO().FontDefault = body;
  install_style(ImGui::GetStyle());
  ImGui::SetCurrentContext(previous);
  std::lock_guard lock(follow().mutex);
  follow().installed =
      installed ? std::optional<GlyphSet>(GlyphSet{loaded->ideographs, loaded->scripts}) : std::nullopt;
  follow().image = std::move(kept);
  // A new atlas: what earlier frames found missing is looked for again when drawn again.
  follow().asked.assign(0x10000, false);
  follow().pending.clear();
}

namespace {

void note_missing(const std::vector<ImWchar>& missing) {
  if (missing.empty()) return;
  Follow& f = follow();
  std::lock_guard lock(f.mutex);
  for (ImWchar c : missing) {
    if (f.asked[c]) continue;
    f.asked[c] = true;
    f.pending.push_back(c);
  }
}

}  // namespace

void note_missing_glyphs(const ImDrawData* draw_data) {
  if (!ImGui::GetCurrentContext()) return;
  note_missing(missing_glyphs_drawn(draw_data, ImGui::GetIO().Fonts));
}

namespace {
std::atomic<std::size_t> g_aside_lists_read{0};
}  // namespace

std::size_t aside_lists_read_for_glyphs() { return g_aside_lists_read.load(); }

void note_missing_glyphs(const ImDrawList* list) {
  if (!ImGui::GetCurrentContext() || !list) return;
  ++g_aside_lists_read;
  ImDrawList* const lists[] = {const_cast<ImDrawList*>(list)};
  note_missing(missing_glyphs_drawn(std::span<ImDrawList* const>(lists), ImGui::GetIO().Fonts));
}

namespace {

// Between frames, under the follow lock: installs glyphs a finished job added, or starts a job
// for the characters drawn without one. True when the atlas changed.
bool follow_missing_glyphs(Follow& f, ImGuiContext* ctx) {
  if (f.extend.valid()) {
    if (!f.extend.finished()) return false;
    auto result = f.extend.take();
    auto base = std::move(f.extend_base);
    f.extend = {};
    // An image for another language replaced the one extended: its glyphs are asked again.
    if (!result || !*result || !**result || base != f.image) return false;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    if (ctx) ImGui::SetCurrentContext(ctx);
    auto image = std::make_shared<const AtlasImage>(std::move(***result));
    const bool installed = install_atlas_image(*image, ImGui::GetIO().Fonts);
    ImGui::SetCurrentContext(previous);
    if (!installed) return false;
    f.image = std::move(image);
    return true;
  }
  if (!f.image) return false;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  if (ctx) ImGui::SetCurrentContext(ctx);
  std::vector<std::pair<std::string, float>> sizes = take_wanted_sizes(ImGui::GetIO().Fonts);
  ImGui::SetCurrentContext(previous);
  if (f.pending.empty() && sizes.empty()) return false;
  std::vector<ImWchar> wanted = std::exchange(f.pending, {});
  std::sort(wanted.begin(), wanted.end());
  if (!f.runner) f.runner = std::make_unique<jobs::JobRunner>(f.wake);
  f.extend_base = f.image;
  f.extend = f.runner->start("font glyphs", [base = f.image, wanted = std::move(wanted), sizes = std::move(sizes)](
                                                jobs::JobContext&) -> std::optional<AtlasImage> {
    const FontDefinitions defs = map_font_definitions(&bitmap_only_font_file);
    std::optional<AtlasImage> image;
    if (!sizes.empty()) image = add_sizes_to_image(*base, defs, sizes);
    if (!wanted.empty())
      if (auto more = add_glyphs_to_image(image ? *image : *base, defs, wanted)) image = std::move(more);
    return image;
  });
  return false;
}

}  // namespace

bool follow_interface_language(ImGuiContext* ctx, AppLocale lang, const std::function<void()>& wake) {
  Follow& f = follow();
  std::lock_guard lock(f.mutex);
  if (!f.installed) return false;  // install_fonts has not run (or fell back to the toolkit's font)
  if (!f.wake) f.wake = wake;
  const BakePlan plan = bake_plan_for(lang);
  if (f.job.valid()) {
    if (!f.job.finished()) return false;
    auto result = f.job.take();
    const GlyphSet made = f.job_set;
    f.job = {};
    if (made != glyph_set(plan) || !result || !*result || !**result) return false;  // asked again below
    LoadedAtlas& loaded = ***result;
    report_atlas(**result);
    ImGuiContext* previous = ImGui::GetCurrentContext();
    if (ctx) ImGui::SetCurrentContext(ctx);
    const bool installed = install_atlas_image(loaded.image, ImGui::GetIO().Fonts);
    ImGui::SetCurrentContext(previous);
    if (!installed) return false;
    f.installed = made;
    f.image = std::make_shared<const AtlasImage>(std::move(loaded.image));
    // The characters added to the atlas before are added to the new one.
    f.pending.clear();
    for (unsigned c = 1; c < 0x10000; ++c)
      if (f.asked[c]) f.pending.push_back(static_cast<ImWchar>(c));
    return true;
  }
  if (*f.installed == glyph_set(plan)) return follow_missing_glyphs(f, ctx);
  if (!f.runner) f.runner = std::make_unique<jobs::JobRunner>(wake);
  f.job_set = glyph_set(plan);
  f.job = f.runner->start("font atlas", [plan](jobs::JobContext&) { return load_or_bake_atlas(plan, atlas_cache_dir()); });
  return false;
}

void stop_font_jobs() {
  {
    Follow& f = follow();
    std::lock_guard lock(f.mutex);
    if (f.runner) f.runner->shutdown();
    f.runner.reset();
    f.job = {};
    f.extend = {};
    f.extend_base.reset();
  }
  Prebake& p = prebake();
  std::lock_guard lock(p.mutex);
  if (p.runner) p.runner->shutdown();
  p.runner.reset();
  if (p.installed.valid()) {
    try {
      if (ImFontAtlas* unused = p.installed.get()) IM_DELETE(unused);
    } catch (const std::future_error&) {
    }
  }
  p.installed = {};
  p.handed = nullptr;
  p.handed_image.reset();
  p.atlas = {};
}

std::string normalize_keycap_emoji(std::string_view text) {
  constexpr char32_t kKeycap = 0x20E3;
  constexpr char32_t kVariation16 = 0xFE0F;
  if (text.find("\xE2\x83\xA3") == std::string_view::npos) return std::string(text);

  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = utf8_next(text, pos);
    const bool keycap_base = c == U'#' || c == U'*' || (c >= U'0' && c <= U'9');
    if (keycap_base) {
      std::size_t j = pos;
      std::size_t after = j;
      char32_t next = j < text.size() ? utf8_next(text, after) : 0;
      if (next == kVariation16) {
        j = after;
        next = j < text.size() ? utf8_next(text, after) : 0;
      }
      if (j < text.size() && next == kKeycap) {
        char32_t replacement = c == U'#'   ? U'\uFF03'
                               : c == U'*' ? U'\uFF0A'
                               : c == U'0' ? U'\u24EA'
                                           : static_cast<char32_t>(0x2460 + (c - U'1'));
        utf8_append(out, replacement);
        pos = after;
        continue;
      }
    }
    out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace wd::fonts
