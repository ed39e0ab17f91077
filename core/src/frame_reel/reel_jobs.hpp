#pragma once
// FrameReel's one visible background job at a time, on the shared job runner: a start while a job
// runs is dropped; the job replaces its status text as it goes and ends with a success text (for
// exports: the written files, one per line) or an error; the frame's poll takes the outcome,
// records exports in the history, raises the library generation and words the status messages.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "common/result.hpp"
#include "frame_reel/list_items.hpp"
#include "i18n/texts.hpp"

namespace wd::frame_reel {

// The progress text shared by the panel and one job; replaced whole, never appended to.
class JobStatusText {
 public:
  explicit JobStatusText(std::string text = {}) : text_(std::move(text)) {}
  std::string get() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  void replace(std::string text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

using JobOutcome = Result<std::string>;
using ReelWork = std::function<JobOutcome(JobStatusText& status, jobs::JobContext& ctx)>;

struct ReelJobText {
  bool snapshot_status = false;
  std::string text;
};

struct ReelJobPoll {
  std::optional<std::string> status_line;  // "FrameReel: <message>" when there is news
  bool repaint_soon = false;                // ask for a frame after 200 ms (a job runs)
  std::optional<std::string> save_error;    // the export history could not be saved
};

class ReelJobFrame {
 public:
  // Starts the work unless a job is busy (then the start is dropped and false returned). ffmpeg
  // and other tools run by the work end when the job is cancelled (window closing).
  bool start(jobs::JobRunner& runner, bool record_exports, bool snapshot_status,
             std::shared_ptr<JobStatusText> status, ReelWork work);
  bool start(jobs::JobRunner& runner, bool record_exports, bool snapshot_status, std::string first_text,
             ReelWork work) {
    return start(runner, record_exports, snapshot_status, std::make_shared<JobStatusText>(std::move(first_text)),
                 std::move(work));
  }

  bool busy() const { return busy_; }
  // Stops the running job: its tools are killed through its cancel flag, its outcome is dropped
  // and the frame is free at once, so a job whose tool is slow to die holds up nothing. The
  // message goes to the job's view. False when no job runs.
  bool stop(std::string message);
  // While busy: the current status text, else the label; none when both are empty.
  std::optional<ReelJobText> text() const;
  struct Taken {
    JobOutcome outcome;
    bool record_exports = false;
    bool snapshot_status = false;
  };
  std::optional<Taken> take_outcome();
  // The per-frame poll. `now_secs` stamps export history entries.
  ReelJobPoll poll(std::uint64_t now_secs);

  std::optional<std::string> status_message(bool snapshot) const;
  void set_status_message(bool snapshot, std::string text);
  std::uint64_t library_generation() const { return generation_; }
  void bump_library_generation() {
    if (generation_ != UINT64_MAX) ++generation_;
  }

 private:
  std::string label_;
  std::shared_ptr<JobStatusText> status_;
  jobs::Job<std::string> job_;
  std::optional<JobOutcome> failed_start_;
  bool busy_ = false;
  bool record_exports_ = false;
  bool snapshot_status_ = false;
  std::optional<std::string> snapshot_message_, scripts_message_;
  std::uint64_t generation_ = 0;
};

// The starters of the library's jobs: each copies its inputs and starts one job of the frame (a
// start while a job runs is dropped). Exports record their files; their texts go to the Snapshot
// view; denoise and move report in the Scripts view.
bool start_denoise_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::string path, AppLocale lang);
bool start_move_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::vector<std::string> files, std::string folder);
bool start_export_clip_audio_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::vector<MediaSpan> spans,
                                 std::string folder, AppLocale lang);
bool start_export_comp_parts_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::vector<MediaSpan> spans,
                                 AppLocale lang);
bool start_export_clip_parts_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::vector<MediaSpan> spans,
                                 AppLocale lang);
bool start_export_composition_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::vector<MediaSpan> spans,
                                  std::string name, AppLocale lang);
bool start_concat_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::vector<MediaSpan> spans, std::string out,
                      AppLocale lang);
bool start_grab_frame_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::string media, std::uint64_t at_ms,
                          AppLocale lang);

}  // namespace wd::frame_reel
