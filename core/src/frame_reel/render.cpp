/*
 * Turns an edit into one MP4 by writing an ffmpeg filter graph and running ffmpeg as a child
 * process. make_render_job flattens the lanes into a block list, render_graph and render_args
 * describe that list to ffmpeg, and render_edit_timeline prepares the pictures and cue images,
 * runs the process and passes its output to RenderProgress. The graph names inputs by number, so
 * render_graph and render_args must get the same blocks and images in the same order, blocks
 * first. Scope guards remove the temporary folder and, unless it was renamed into place, the
 * partial output.
 */
#include "frame_reel/render.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "common/store.hpp"
#include "common/text.hpp"
#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/picture_fit.hpp"
#include "platform/child_process.hpp"
#include "platform/platform.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

namespace {

// Fills "{}" of a template with the values in turn.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  // Inserted values are not scanned again, so a "{}" inside one stays as it is; placeholders left
  // when the values run out are copied literally.
  std::string out;
  auto it = values.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && it != values.end()) {
      out += *it++;
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

std::string num(std::uint64_t v) { return std::to_string(v); }

// Stops at UINT64_MAX instead of wrapping, so a huge block length cannot produce a short duration.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// These are overlay expressions, H being the frame height and h the cue's. For a cue 40 high in
// the 360 frame, Middle gives 160 and Bottom 360-40-24 = 296.
std::string cue_y(CuePlace place) {
  switch (place) {
    case CuePlace::Top: return "24";
    case CuePlace::Middle: return "(H-h)/2";
    case CuePlace::Bottom: break;
  }
  return "H-h-24";
}

// The last `n` characters of UTF-8 text (all of it when shorter).
std::string last_chars(const std::string& text, std::size_t n) {
  std::size_t i = text.size();
  std::size_t count = 0;
  while (i > 0 && count < n) {
    --i;
    // UTF-8 continuation bytes look like 10xxxxxx and are not counted, so the cut falls on a
    // character's first byte. For the last character of "aé" the loop passes 0xA9 and stops at
    // 0xC3.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
  }
  return text.substr(i);
}

std::uint64_t now_ns() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// Removes a folder or file when it goes out of scope, unless released.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path p) : path_(std::move(p)) {}
  ~RemoveOnExit() {
    if (path_.empty()) return;
    // The error code form keeps the destructor from throwing when the removal fails.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  void release() { path_.clear(); }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  fs::path path_;
};

}  // namespace

// Formats by integer division, so no rounding occurs: 1234 gives "1.234" and 5 gives "0.005".
std::string render_seconds(std::uint64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  return buf;
}

RenderJob make_render_job(const EditPersist& edit, const LaneKindOf& kind_of) {
  RenderJob job;
  // Lane order becomes stacking order: render_graph overlays the blocks in list order, so a later
  // lane covers an earlier one.
  for (const auto& lane : edit.order) {
    const auto kind = kind_of ? kind_of(lane) : std::nullopt;
    // A lane without a kind is left out, and an empty kind_of leaves out all of them.
    if (!kind) continue;
    std::vector<const Block*> lane_blocks;
    for (const auto& b : edit.blocks)
      if (b.lane == lane) lane_blocks.push_back(&b);
    // Blocks with equal starts keep their order in the edit, which decides which one is drawn on
    // top.
    std::stable_sort(lane_blocks.begin(), lane_blocks.end(),
                     [](const Block* a, const Block* b) { return a->start_ms < b->start_ms; });
    for (const Block* b : lane_blocks)
      job.blocks.push_back(RenderBlock{b->path, b->start_ms, b->source_ms, b->len_ms, *kind == RenderLaneKind::Audio,
                                       *kind});
  }
  job.cues = edit.cues;
  job.cue_style = edit.cue_style;
  // Limited here once, so the cue images and the side margin in the graph are worked out from the
  // same style.
  job.cue_style.size_px = std::clamp(job.cue_style.size_px, 14.0f, 64.0f);
  job.cue_style.outline_px = std::clamp(job.cue_style.outline_px, 0.0f, 8.0f);
  job.side_pad = edit.side_pad;
  job.place = edit.place;
  if (job.blocks.empty()) {
    job.duration_ms = 1000;
  } else {
    // Only blocks set the length; a cue beyond the last block does not extend it. Blocks at 0 for
    // 1200 ms and at 500 for 1000 ms give 1500.
    std::uint64_t end = 0;
    for (const auto& b : job.blocks) end = std::max(end, add_sat(b.start_ms, b.len_ms));
    job.duration_ms = std::max<std::uint64_t>(end, 200);
  }
  return job;
}

std::string render_graph(const RenderJob& job, const std::vector<CueImage>& images) {
  std::vector<std::string> pieces;
  const std::string dur = render_seconds(job.duration_ms);
  // The black base lasts the whole render, so gaps between blocks show black.
  pieces.push_back(fill("color=c=black:s=640x360:r=25:d={}[base]", {dur}));
  // `n` numbers the visible streams while `b` is the ffmpeg input number. For audio, video, image
  // the graph reads [1:v] into [v0] and [2:v] into [v1].
  std::size_t n = 0;
  for (std::size_t b = 0; b < job.blocks.size(); ++b) {
    const auto& blk = job.blocks[b];
    if (blk.is_audio) continue;
    // A zero length is raised to 1 ms here, for audio below and in render_args.
    const std::string len = render_seconds(blk.len_ms == 0 ? 1 : blk.len_ms);
    const std::string at = render_seconds(blk.start_ms);
    // Each stream is cut, reset to time zero and then shifted to its place. A video with source_ms
    // 2000, len_ms 500 and start_ms 3000 gets trim=start=2.000:duration=0.500 and
    // PTS-STARTPTS+3.000/TB.
    if (blk.kind == RenderLaneKind::Image)
      pieces.push_back(fill(
          "[{}:v]scale=640:360:force_original_aspect_ratio=decrease:flags=bilinear,pad=640:360:(ow-iw)/2:(oh-ih)/2:"
          "color=black,fps=25,format=yuv420p,trim=duration={},setpts=PTS-STARTPTS+{}/TB[v{}]",
          {num(b), len, at, num(n)}));
    else
      pieces.push_back(fill(
          "[{}:v]trim=start={}:duration={},setpts=PTS-STARTPTS+{}/TB,bwdif,scale=640:360:force_original_aspect_ratio="
          "decrease:flags=bilinear,pad=640:360:(ow-iw)/2:(oh-ih)/2:color=black,fps=25,format=yuv420p[v{}]",
          {num(b), render_seconds(blk.source_ms), len, at, num(n)}));
    ++n;
  }
  std::string prev = "base";
  for (std::size_t k = 0; k < n; ++k) {
    const std::string label = "ov" + num(k);
    // Each overlay takes the previous result as its background; eof_action=pass lets that
    // background show again once the block has ended.
    pieces.push_back(fill("[{}][v{}]overlay=0:0:eof_action=pass[{}]", {prev, num(k), label}));
    prev = label;
  }
  const int side_px = cue_measures(job.cue_style, job.side_pad).side_px;
  const std::string y = cue_y(job.place);
  for (std::size_t j = 0; j < images.size(); ++j) {
    const std::string label = "sub" + num(j);
    // Cue inputs follow the blocks: with 3 blocks, cue 0 is input 3. The x expression centres the
    // cue but never starts it left of side_px: a 600 wide cue would sit at 20, and side_px 32
    // moves it to 32. The escaped commas keep the graph parser from reading them as filter
    // separators.
    pieces.push_back(fill(
        "[{}:v]format=rgba,fps=25[cap{}];[{}][cap{}]overlay=x='max({}\\,(W-w)/2)':y={}:format=auto:"
        "enable='between(t\\,{}\\,{})'[{}]",
        {num(job.blocks.size() + j), num(j), prev, num(j), num(static_cast<std::uint64_t>(side_px)), y,
         render_seconds(images[j].start_ms), render_seconds(images[j].end_ms), label}));
    prev = label;
  }
  // Gives the end of the chain the fixed name that render_args maps, however many overlays came
  // before.
  pieces.push_back(fill("[{}]null[vout]", {prev}));
  std::vector<std::string> labels;
  for (std::size_t b = 0; b < job.blocks.size(); ++b) {
    const auto& blk = job.blocks[b];
    if (!blk.is_audio) continue;
    const std::string label = "a" + num(b);
    // adelay takes milliseconds for each channel, so the start is given twice, after aformat has
    // made the sound stereo.
    pieces.push_back(fill(
        "[{}:a]atrim=start={}:duration={},asetpts=PTS-STARTPTS,aformat=sample_fmts=fltp:channel_layouts=stereo,"
        "aresample=44100,adelay={}|{}[{}]",
        {num(b), render_seconds(blk.source_ms), render_seconds(blk.len_ms == 0 ? 1 : blk.len_ms), num(blk.start_ms),
         num(blk.start_ms), label}));
    labels.push_back(label);
  }
  // [aout] must exist in every case because render_args maps it; without audio blocks it is
  // silence of the full duration.
  if (labels.empty()) {
    pieces.push_back(fill("anullsrc=channel_layout=stereo:sample_rate=44100,atrim=duration={}[aout]", {dur}));
  } else if (labels.size() == 1) {
    pieces.push_back(fill("[{}]anull[aout]", {labels[0]}));
  } else {
    std::string ins;
    for (const auto& l : labels) ins += "[" + l + "]";
    pieces.push_back(fill("{}amix=inputs={}:duration=longest:dropout_transition=0[aout]", {ins, num(labels.size())}));
  }
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += ';';
    out += pieces[i];
  }
  return out;
}

std::vector<std::string> render_args(const RenderJob& job, const std::vector<CueImage>& images,
                                     const fs::path& graph_file, const fs::path& output) {
  // -progress pipe:1 sends key=value lines to standard output, which the render loop reads; error
  // text arrives separately on standard error.
  std::vector<std::string> a = {"-y", "-nostats", "-progress", "pipe:1"};
  for (const auto& b : job.blocks) {
    // Options before an -i apply to that input: -loop 1 repeats the single picture and -t ends the
    // repetition at the block's length.
    if (b.kind == RenderLaneKind::Image && !b.is_audio) {
      for (const char* s : {"-loop", "1", "-framerate", "25", "-t"}) a.emplace_back(s);
      a.push_back(render_seconds(b.len_ms == 0 ? 1 : b.len_ms));
    }
    a.emplace_back("-i");
    // Each block gets its own -i, even when two share a file, because the graph uses the block's
    // index as the input number.
    a.push_back(ffmpeg_file_arg(b.path));
  }
  for (const auto& img : images) {
    // Cue pictures loop without a limit of their own; the output's -t ends the render.
    for (const char* s : {"-loop", "1", "-framerate", "25", "-i"}) a.emplace_back(s);
    a.push_back(ffmpeg_file_arg(img.path));
  }
  // Debian's ffmpeg 5.1 reads a graph from a file only through this option.
  a.emplace_back("-filter_complex_script");
  a.push_back(ffmpeg_file_arg(graph_file));
  for (const char* s : {"-map", "[vout]", "-map", "[aout]", "-c:v", "libx264", "-b:v", "820k", "-g", "33", "-bf", "3",
                        "-pix_fmt", "yuv420p", "-color_range", "tv", "-c:a", "aac", "-b:a", "96k", "-ac", "2", "-ar",
                        "44100", "-movflags", "+faststart", "-t"})
    a.emplace_back(s);
  a.push_back(render_seconds(job.duration_ms));
  // Naming the format makes it independent of the partial file's extension.
  a.emplace_back("-f");
  a.emplace_back("mp4");
  a.push_back(ffmpeg_file_arg(output));
  return a;
}

std::optional<int> RenderProgress::line(std::string_view raw) {
  std::string_view l = raw;
  while (!l.empty() && (l.back() == ' ' || (l.back() >= '\t' && l.back() <= '\r'))) l.remove_suffix(1);
  if (l == "progress=end") {
    ended_ = true;
    return std::nullopt;
  }
  std::string_view value;
  // ffmpeg gives microseconds under both names, so both values go through the same division by
  // 1000.
  if (l.starts_with("out_time_ms=")) value = l.substr(12);
  else if (l.starts_with("out_time_us=")) value = l.substr(12);
  else return std::nullopt;
  value = trim(value);
  // from_chars does not accept a leading plus sign.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t us = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), us);
  // The whole value must be a number: "N/A" or a negative time gives no progress.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  // The percentage divides by duration_ms_, which make_render_job keeps at 200 or more. With 1500
  // ms, a value of 750000 becomes 750 and then 50 percent.
  const std::uint64_t t = std::min(us / 1000, duration_ms_);
  // t <= duration, so t * 100 only overflows for durations beyond any real video.
  const std::uint64_t pct64 = duration_ms_ > UINT64_MAX / 100 ? t / (duration_ms_ / 100) : t * 100 / duration_ms_;
  // Held at 99, since the file still has to be renamed; render_edit_timeline reports 100 after
  // that.
  const int pct = static_cast<int>(std::min<std::uint64_t>(pct64, 99));
  // Several lines can give the same percentage; only a change is passed on.
  if (pct == last_) return std::nullopt;
  last_ = pct;
  return pct;
}

Result<std::string> render_edit_timeline(const RenderJob& job, const fs::path& output, AppLocale lang,
                                         const RenderStatus& status, const RenderOptions& options) {
  auto set_status = [&](int pct, const std::string& text) {
    if (status) status(pct, text);
  };
  set_status(0, std::string(lookup_text(lang, TextKey::exporting_video_354)));
  std::error_code ec;
  // Made absolute first, so even a bare "a.mp4" has a parent folder to create.
  const fs::path out_abs = fs::absolute(output, ec).lexically_normal();
  if (ec) return tl::unexpected(ec.message());
  if (out_abs.has_parent_path()) {
    fs::create_directories(out_abs.parent_path(), ec);
    if (ec) return tl::unexpected(ec.message());
  }
  const std::uint64_t stamp = now_ns();
  const fs::path temp = platform::temp_dir() / ("reel-edit-" + std::to_string(stamp));
  // A fresh folder of our own: one that already exists (someone else's) is never used.
  if (!fs::create_directory(temp, ec)) return tl::unexpected(ec ? ec.message() : temp.string() + " already exists");
  fs::permissions(temp, fs::perms::owner_all, ec);
  // The guard comes after the successful create, so a folder that already existed is not removed.
  RemoveOnExit temp_guard(temp);
  // ffmpeg writes beside the file the output really names (a link is followed) and the file takes
  // the output's name only once complete, with the mode, owner and group of the one it replaces.
  const fs::path partial = store::temp_path_for(out_abs);
  RemoveOnExit partial_guard(partial);

  // Pictures are shrunk to the frame once here, not decoded whole by ffmpeg for every frame.
  RenderJob fitted = job;
  // Works on the copy, with block count and order unchanged, so the input numbers in the graph
  // still match.
  for (std::size_t b = 0; b < fitted.blocks.size(); ++b) {
    auto& blk = fitted.blocks[b];
    if (blk.kind != RenderLaneKind::Image || blk.is_audio) continue;
    auto fit = fit_picture_file(blk.path, temp / ("picture_" + std::to_string(b) + ".png"),
                                static_cast<std::uint32_t>(kRenderWidth), static_cast<std::uint32_t>(kRenderHeight),
                                options.cancel);
    // Checked before the result, so a fit that fails because of the cancel is reported as
    // "cancelled".
    if (options.cancel && options.cancel->load()) return tl::unexpected(std::string("cancelled"));
    if (!fit) return tl::unexpected(fit.error());
    blk.path = fit->string();
  }

  auto images = render_cue_images(fitted.cues, fitted.cue_style, fitted.side_pad, temp,
                                  options.fonts ? *options.fonts : system_cue_fonts());
  if (!images) return tl::unexpected(images.error());
  const fs::path graph_file = temp / "graph.txt";
  if (auto st = store::write_atomic(graph_file, render_graph(fitted, *images)); !st) return tl::unexpected(st.error());

  platform::ProcessSpec spec = ffmpeg_command_nostdin();
  // Replaces only the program; the other arguments of the prepared command stay.
  if (!options.ffmpeg.empty()) spec.argv.at(0) = options.ffmpeg.string();
  for (auto& a : render_args(fitted, *images, graph_file, partial)) spec.argv.push_back(std::move(a));
  spec.own_process_group = true;
  auto proc = platform::Process::start(spec);
  if (!proc) return tl::unexpected(proc.error());
  // The encoder would take every core; below normal priority it leaves the editor's playback
  // (which mixes its sound with ffmpeg too) the processor it needs while a render runs.
  platform::lower_priority(proc->pid());
  proc->close_stdin();

  RenderProgress progress(job.duration_ms);
  std::string out_buf, err;
  bool reading_progress = true, cancelled = false;
  constexpr std::size_t kErrKeep = 64 * 1024;
  for (;;) {
    // Kills once and keeps looping until the pipes close, after which wait collects the process.
    if (options.cancel && options.cancel->load() && !cancelled) {
      cancelled = true;
      proc->kill();
    }
    // The 100 ms limit brings the loop back to the cancel flag even while ffmpeg prints nothing.
    const bool open = proc->read_some(out_buf, err, std::chrono::milliseconds(100));
    // Trimming starts above 128 KiB and cuts back to the newest 64 KiB, so the front is not erased
    // on each read.
    if (err.size() > 2 * kErrKeep) err.erase(0, err.size() - kErrKeep);
    std::size_t nl;
    // One read can bring several lines; an unfinished last line stays in the buffer for the next
    // read.
    while ((nl = out_buf.find('\n')) != std::string::npos) {
      const std::string line = out_buf.substr(0, nl);
      out_buf.erase(0, nl + 1);
      // Output is still read and dropped after progress has ended, because a full pipe would block
      // ffmpeg.
      if (!reading_progress) continue;
      if (!utf8_valid(line)) {
        reading_progress = false;
        continue;
      }
      if (auto pct = progress.line(line))
        set_status(*pct, tr_fmt(lang, TextKey::exporting_video_355, {std::to_string(*pct)}));
      if (progress.ended()) reading_progress = false;
    }
    // Progress lines are short: a run of output without a line break is not one.
    if (!reading_progress || out_buf.size() > 64 * 1024) out_buf.clear();
    if (!open) break;
  }
  const int code = proc->wait();
  // Comes before the exit code check, since a killed ffmpeg would otherwise be reported as a
  // failure.
  if (cancelled) return tl::unexpected(std::string("cancelled"));
  if (code != 0 || !fs::is_regular_file(partial, ec)) {
    // ffmpeg echoes file names as they are: text that is not UTF-8 is shown with replacements.
    if (!utf8_valid(err)) {
      std::string clean;
      for (std::size_t pos = 0; pos < err.size();) utf8_append(clean, utf8_next(err, pos));
      err = std::move(clean);
    }
    std::string text = last_chars(err, 700);
    if (text.empty()) text = "ffmpeg failed (exit code " + std::to_string(code) + ")";
    return tl::unexpected(text);
  }
  if (auto moved = store::rename_synced(partial, out_abs); !moved) return tl::unexpected(moved.error());
  // Released only after the rename succeeded; on a failed rename the guard still deletes the
  // partial file.
  partial_guard.release();
  set_status(100, tr_fmt(lang, TextKey::exporting_video_355, {"100"}));
  return tr_fmt(lang, TextKey::exported, {out_abs.string()});
}

jobs::Job<std::string> start_render_job(jobs::JobRunner& runner, RenderJob job, fs::path output, AppLocale lang) {
  return runner.start("reel-render", [job = std::move(job), output = std::move(output), lang](jobs::JobContext& ctx) {
    RenderOptions options;
    // The flag belongs to the job context, and the render finishes inside this call, so the
    // pointer stays valid throughout.
    options.cancel = &ctx.cancel_flag();
    return render_edit_timeline(
        job, output, lang, [&](int pct, const std::string& text) { ctx.report(static_cast<std::uint64_t>(pct), 100, text); },
        options);
  });
}

}  // namespace wd::frame_reel
