/*
 * Draws the carousel page anew each frame as a wrapping grid of cards, with what lasts between
 * frames kept in ReelState and its library view. show_carousel takes the listing, drops selected
 * paths that are no longer in it, then gives each file a button for input and paints the visible
 * ones over it. A face joins three sources that may each be absent: wave peaks, a picture from the
 * texture cache and a read problem. Pictures arrive from jobs, so a card first shows the plain
 * face and gains its picture on a later frame.
 */
#include "panels/frame_reel/cards.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "frame_reel/picture_fit.hpp"
#include "frame_reel/posters.hpp"
#include "frame_reel/scan.hpp"
#include "frame_reel/waveforms.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/frame_reel/card_strip.hpp"
#include "panels/frame_reel/library_windows.hpp"
#include "panels/frame_reel/panel.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::frame_reel_gui {

namespace fs = std::filesystem;

namespace {

// The 38 points below the face hold two text rows: the name starts at 96 + 6 = 102 and the size at
// 134 - 16 = 118.
constexpr float kCardW = 168, kFaceH = 96, kCardH = 134, kGap = 8;
constexpr ImU32 kPlainFace = IM_COL32(24, 27, 33, 255);
constexpr ImU32 kBar = palette::kMutedText;
constexpr ImU32 kBarShadow = IM_COL32(0, 0, 0, 90);

// The result points into the store's folder list, so it holds only until that list changes. It is
// null both when nothing is selected and when the selected id matches no folder.
const fr::FolderItem* chosen_folder(ReelState& s) {
  const auto& store = reel_library(s).library().store;
  if (!store.selected_folder) return nullptr;
  for (const auto& f : store.folders)
    if (f.id == *store.selected_folder) return &f;
  return nullptr;
}

// The error_code overload keeps a file that vanished after the listing from throwing in the middle
// of a frame; its card reads "0 B".
std::uint64_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace

void paint_level_bars(ImDrawList* draw, const ImRect& rect, std::span<const float> levels,
                      const std::optional<textures::Texture>& poster) {
  draw->PushClipRect(rect.Min, rect.Max, true);
  const float rw = rect.GetWidth(), rh = rect.GetHeight();
  const bool with_poster = poster && poster->width > 1 && poster->height > 1;
  float bar_top = rect.Min.y;
  if (with_poster) {
    const float sx = rw / static_cast<float>(poster->width), sy = rh / static_cast<float>(poster->height);
    // The larger ratio makes the poster cover the face. For 320 x 180 on 168 x 96 the ratios are
    // 0.525 and 0.533, so it is drawn about 170.7 x 96 and the clip rectangle cuts some 1.3 points
    // from each side.
    const float scale = std::isnan(sx) ? sy : std::max(sx, sy);
    const float w = static_cast<float>(poster->width) * scale, h = static_cast<float>(poster->height) * scale;
    const ImVec2 c = rect.GetCenter();
    draw->AddImage(poster->id, ImVec2(c.x - w / 2, c.y - h / 2), ImVec2(c.x + w / 2, c.y + h / 2), ImVec2(0, 0),
                   ImVec2(1, 1), IM_COL32_WHITE);
    bar_top = rect.Max.y - rh / 3;
  } else {
    draw->AddRectFilled(rect.Min, rect.Max, kPlainFace, 8);
  }
  if (!levels.empty()) {
    const float n = static_cast<float>(levels.size());
    // Bars share the width left after 2-point gaps: 40 levels in 168 points give (168 - 78) / 40 =
    // 2.25 each. From 57 levels on the 1-point floor applies, and bars beyond the right edge are
    // clipped.
    const float bar_w = std::max((rw - 2 * (n - 1)) / n, 1.f);
    const float k = with_poster ? 0.46f : 0.42f;
    const float mid = (bar_top + rect.Max.y) / 2;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const float v = levels[i];
      // Written as a negation so that a NaN level is skipped along with zero and negative ones.
      if (!(v > 0)) continue;
      // Bars grow both ways from the middle line. A level of 1 reaches 0.42 * 96 = 40.3 points
      // each way on a plain face and 0.46 * 32 = 14.7 on a poster; the floor keeps a very quiet
      // level 2 points tall.
      const float half = std::max(v * k * (rect.Max.y - bar_top), 1.f);
      const float x = rect.Min.x + static_cast<float>(i) * (bar_w + 2);
      const ImVec2 a(x, mid - half), b(x + bar_w, mid + half);
      if (with_poster) draw->AddRectFilled(ImVec2(a.x - 0.5f, a.y - 0.5f), ImVec2(b.x + 0.5f, b.y + 0.5f), kBarShadow, 1);
      draw->AddRectFilled(a, b, kBar, 1);
    }
  }
  draw->PopClipRect();
}

std::optional<textures::Texture> poster_texture(ReelState& s, const std::string& path) {
  if (!s.textures || fr::reel_media_kind(path) != fr::ReelMediaKind::Video) return std::nullopt;
  const std::string key = "reel_poster_" + path;
  if (s.textures->contains(key)) return s.textures->pixels(key, std::nullopt);
  const auto answer = poster_queue(s).request(*s.runner, path);
  // Nothing is put under the key while the job is pending, so the next frame asks the queue again.
  // Any other answer goes to the cache below, with an empty image if no poster came of it.
  if (answer.state == fr::PosterQueue::State::Waiting) return std::nullopt;
  std::optional<textures::RgbaImage> image;
  if (answer.state == fr::PosterQueue::State::Ready && answer.image) {
    image.emplace();
    image->width = static_cast<int>(answer.image->width);
    image->height = static_cast<int>(answer.image->height);
    image->pixels = answer.image->rgba;
  }
  return s.textures->pixels(key, image);
}

// What a card's face shows: a video's poster frame, a picture itself (shrunk in a job as the
// render shrinks it, so a picture beyond the common decoder's limits shows too).
std::optional<textures::Texture> card_face_picture(ReelState& s, const std::string& path) {
  // The decode lambda holds its own copy of the path because it can outlive this call. The picture
  // is bounded to 336 x 192 pixels, twice the face each way, and its key prefix differs from the
  // posters' so the two kinds cannot collide.
  if (!s.textures || fr::reel_media_kind(path) != fr::ReelMediaKind::Image) return poster_texture(s, path);
  return s.textures
      ->lookup_decoded("reel_card_picture:" + path,
                       [path]() -> Result<textures::RgbaImage> {
                         auto fitted = fr::read_picture_within(path, 2 * static_cast<std::uint32_t>(kCardW),
                                                               2 * static_cast<std::uint32_t>(kFaceH));
                         if (!fitted) return tl::unexpected(fitted.error());
                         textures::RgbaImage img;
                         img.width = static_cast<int>(fitted->width);
                         img.height = static_cast<int>(fitted->height);
                         img.pixels = std::move(fitted->pixels);
                         return img;
                       })
      .texture;
}

std::string format_size(std::uint64_t bytes) {
  char buf[40];
  const double v = static_cast<double>(bytes);
  if (bytes < 1024) std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1024ull * 1024) std::snprintf(buf, sizeof buf, "%.1f KB", v / 1024);
  else if (bytes < 1024ull * 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f MB", v / (1024.0 * 1024));
  else std::snprintf(buf, sizeof buf, "%.1f GB", v / (1024.0 * 1024 * 1024));
  return buf;
}

void show_carousel(ReelState& s) {
  // The library's Sort, Filter and Types chips head the carousel, wrapping in a narrow pane.
  show_library_toolbar(s);
  paint::space(6);
  const fr::FolderItem* folder = chosen_folder(s);
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  const auto files = folder ? carousel_files(s) : std::nullopt;
  // Without this, a frame might not be drawn until the next input, and the scan's progress would
  // not show.
  if (s.scan.busy()) request_repaint_after(std::chrono::milliseconds(50));
  if (!folder || folder->path.empty() || (files && files->empty())) {
    card_frame(tr(TextKey::carousel), tr(TextKey::no_matching_media_use_the));
    return;
  }
  // A missing listing is not an empty one: returning here, before the selection is pruned, keeps
  // the user's picks until the files are known.
  if (!files) return;
  auto& view = reel_library(s).view();
  // Paths that left the listing leave the selection.
  std::erase_if(view.carousel, [&](const std::string& p) { return std::find(files->begin(), files->end(), p) == files->end(); });
  auto& waves = wave_service(s);
  waves.ensure_wave_workers();
  // One gap is added to the width because the last column needs none after it: 520 points give 528
  // / 176 = 3 columns, 519 give 2. A pane narrower than a card still gets one.
  const int columns = std::max(1, static_cast<int>((w + kGap) / (kCardW + kGap)));
  int column = 0;
  for (const auto& path : *files) {
    const auto peaks = waves.library_wave_peaks(path);
    // Every button below is named "card", so the path is what tells their ImGui ids apart.
    ImGui::PushID(path.c_str());
    if (column > 0) ImGui::SameLine(0, kGap);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    // The button reserves the card's place in the layout and takes the mouse. The painting below
    // goes straight to the draw list from p0 and does not move the cursor.
    ImGui::InvisibleButton("card", ImVec2(kCardW, kCardH));
    const bool hovered = ImGui::IsItemHovered();
    const bool visible = ImGui::IsItemVisible();
    // The second press of a double click counts as a click too, so toggle_carousel has already run
    // for it when slicer_open gets the path.
    if (ImGui::IsItemClicked()) toggle_carousel(s, path, ImGui::GetIO().KeyCtrl || ImGui::GetIO().KeyShift);
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
      slicer_open(s, path);
      mem::memory().insert<std::size_t>(panels::content_tabs_id("frame_reel_primary"), 1);
    }
    if (hovered) ImGui::SetTooltip("%s", path.c_str());
    // Cards scrolled out of view skip the picture request and the file size lookup, so a long
    // folder does not start them for every file at once. Peaks are asked for above regardless of
    // visibility.
    if (visible) {
      const bool selected = view.carousel.contains(path);
      ImDrawList* draw = ImGui::GetWindowDrawList();
      const ImVec2 p1(p0.x + kCardW, p0.y + kCardH);
      draw->AddRectFilled(p0, p1, palette::kCard, 8);
      const ImRect face(p0, ImVec2(p1.x, p0.y + kFaceH));
      const auto poster = card_face_picture(s, path);
      // The span only borrows from `peaks`, which lives until the end of this pass of the loop;
      // missing peaks become an empty span and draw no bars.
      paint_level_bars(draw, face, peaks ? std::span<const float>(*peaks) : std::span<const float>(), poster);
      if (s.durations) {
        if (const auto problem = s.durations->read_problem(path))
          paint_read_problem(draw, ImVec2(face.Min.x + 6, face.Min.y + 6), ImVec2(face.Max.x - 6, face.Max.y - 6), *problem);
      }
      draw->AddRect(p0, p1, selected ? palette::kAccent : (hovered ? palette::kMutedText : palette::kStroke), 8, 0,
                    selected ? 2.f : 1.f);
      // Insetting the clip by 8 points on each side cuts a long name before it reaches the card's
      // border.
      const ImRect clip(ImVec2(p0.x + 8, p0.y), ImVec2(p1.x - 8, p1.y));
      const std::string name = fs::path(path).filename().string();
      paint::text(draw, ImVec2(p0.x + 8, p0.y + kFaceH + 6), selected ? palette::kText : palette::kMutedText,
                  name.empty() ? std::string("—") : name, 12, &clip);
      paint::text(draw, ImVec2(p0.x + 8, p1.y - 16), palette::kMutedText, format_size(file_size_or_zero(path)), 10,
                  &clip);
    }
    ImGui::PopID();
    column = (column + 1) % columns;
  }
}

}  // namespace wd::frame_reel_gui
