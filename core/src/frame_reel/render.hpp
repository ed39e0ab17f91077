#pragma once
// The composition's export: one ffmpeg run with one filter graph (blocks on a black 640x360
// canvas at their timeline places, captions laid over as pictures, the audio lanes mixed) into an
// H.264/AAC MP4. The file appears at the chosen path only when the run succeeded; a failed or
// cancelled run leaves no partial file and no temporary folder.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/jobs.hpp"
#include "common/result.hpp"
#include "frame_reel/cue_images.hpp"
#include "frame_reel/edit_state.hpp"
#include "i18n/texts.hpp"

namespace wd::frame_reel {

enum class RenderLaneKind : std::uint8_t { Video = 0, Audio = 1, Image = 2 };

struct RenderBlock {
  std::string path;
  std::uint64_t start_ms = 0;
  std::uint64_t source_ms = 0;
  std::uint64_t len_ms = 0;
  bool is_audio = false;
  RenderLaneKind kind = RenderLaneKind::Video;
};

struct RenderJob {
  std::vector<RenderBlock> blocks;  // lane by lane, top lane first; each lane's blocks by start
  std::vector<Cue> cues;
  CueStyle cue_style;               // size 14..64, outline 0..8
  std::uint64_t duration_ms = 1000;
  float side_pad = 8.0f;
  CuePlace place = CuePlace::Bottom;
};

// The job of an edit: the blocks of the lanes in `order` (lanes without a kind are left out),
// each lane's blocks stably sorted by start; the style's sizes limited; the length is the last
// block end, at least 200 ms, 1000 ms without blocks.
using LaneKindOf = std::function<std::optional<RenderLaneKind>(const std::string& lane_key)>;
RenderJob make_render_job(const EditPersist& edit, const LaneKindOf& kind_of);

// Milliseconds as seconds with three decimals ("1.500").
std::string render_seconds(std::uint64_t ms);

// The one-line filter graph for the job and its caption pictures.
std::string render_graph(const RenderJob& job, const std::vector<CueImage>& images);

// ffmpeg's arguments after the program and "-nostdin": inputs, the graph file, encoders and the
// output, every path absolute behind "file:".
std::vector<std::string> render_args(const RenderJob& job, const std::vector<CueImage>& images,
                                     const std::filesystem::path& graph_file, const std::filesystem::path& output);

// Reads ffmpeg's "-progress" lines: a new whole percentage (below 100) when it changed.
class RenderProgress {
 public:
  explicit RenderProgress(std::uint64_t duration_ms) : duration_ms_(duration_ms == 0 ? 1 : duration_ms) {}
  // The percentage to show after this line, when it changed.
  std::optional<int> line(std::string_view line);
  bool ended() const { return ended_; }

 private:
  std::uint64_t duration_ms_;
  int last_ = 0;
  bool ended_ = false;
};

// Status texts as the run goes ("Exporting video…", "Exporting video… 42%").
using RenderStatus = std::function<void(int percent, const std::string& text)>;

struct RenderOptions {
  std::filesystem::path ffmpeg;                   // empty: the installed ffmpeg
  const std::atomic<bool>* cancel = nullptr;      // set: ffmpeg is killed, the run fails
  const CueFonts* fonts = nullptr;                // empty: the system's caption fonts
};

// Renders the job to `output` on the calling thread. The result is the "Exported {}" text, or an
// error: a system error, the caption writer's error, or the end of ffmpeg's error output.
Result<std::string> render_edit_timeline(const RenderJob& job, const std::filesystem::path& output, AppLocale lang,
                                         const RenderStatus& status, const RenderOptions& options = {});

// The export as a job on the shared runner: progress is the percentage with the status text,
// cancelling the job kills ffmpeg.
jobs::Job<std::string> start_render_job(jobs::JobRunner& runner, RenderJob job, std::filesystem::path output,
                                        AppLocale lang);

}  // namespace wd::frame_reel
