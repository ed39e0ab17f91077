/*
 * Runs one background job for the panel and turns its ending into a status message, a status line
 * and, for exports, history entries. A starter packs its inputs into a work function, `start`
 * hands that to the runner, and `poll` then shows the shared status text until it can take the
 * outcome. Job and frame share only the JobStatusText, which has its own lock; the frame's other
 * members have none, so its methods belong on one thread.
 */
#include "frame_reel/reel_jobs.hpp"

#include <system_error>

#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/media_commands.hpp"
#include "i18n/texts.hpp"
#include "frame_reel/records.hpp"

namespace wd::frame_reel {

bool ReelJobFrame::start(jobs::JobRunner& runner, bool record_exports, bool snapshot_status,
                         std::shared_ptr<JobStatusText> status, ReelWork work) {
  // The work receives `*status`, so a null pointer is replaced before it can be dereferenced.
  if (!status) status = std::make_shared<JobStatusText>();
  std::string label = status->get();
  if (busy_) return false;
  // An empty first text leaves the view's previous message standing.
  if (!label.empty()) set_status_message(snapshot_status, label);
  label_ = std::move(label);
  status_ = status;
  busy_ = true;
  record_exports_ = record_exports;
  snapshot_status_ = snapshot_status;
  // take_outcome looks at failed_start_ before job_, so a leftover failure would end the new job
  // at once.
  failed_start_.reset();
  try {
    // The closure holds its own reference to the status text, which therefore outlives a stop() or
    // a later start that replaces status_.
    job_ = runner.start("frame reel job", [status, work = std::move(work)](jobs::JobContext& ctx) -> JobOutcome {
      ToolCancelScope scope(ctx.cancel_flag());
      return work(*status, ctx);
    });
  } catch (const std::system_error& e) {
    // No thread: the job ends at once with the reason, so the frame is never stuck as busy.
    job_ = {};
    // busy_ stays true and start still returns true: the next poll takes this error like that of a
    // job that ran.
    failed_start_ = tl::unexpected(std::string("the job could not start: ") + e.what());
  }
  return true;
}

// Clears busy_ without going through take_outcome, so a stopped export adds no history entries and
// does not raise the library generation.
bool ReelJobFrame::stop(std::string message) {
  if (!busy_) return false;
  job_.reset();
  failed_start_.reset();
  busy_ = false;
  label_.clear();
  set_status_message(snapshot_status_, std::move(message));
  return true;
}

std::optional<ReelJobText> ReelJobFrame::text() const {
  if (!busy_) return std::nullopt;
  std::string t = status_ ? status_->get() : std::string();
  if (t.empty()) t = label_;
  if (t.empty()) return std::nullopt;
  return ReelJobText{snapshot_status_, std::move(t)};
}

std::optional<ReelJobFrame::Taken> ReelJobFrame::take_outcome() {
  if (!busy_) return std::nullopt;
  std::optional<JobOutcome> outcome;
  if (failed_start_) {
    // Moving from an optional leaves it holding a value; the reset is what empties it.
    outcome = std::move(failed_start_);
    failed_start_.reset();
  } else if (auto r = job_.take()) {
    outcome = std::move(*r);
  }
  // No outcome yet: busy_ stays set and the next poll asks again.
  if (!outcome) return std::nullopt;
  busy_ = false;
  label_.clear();
  return Taken{std::move(*outcome), record_exports_, snapshot_status_};
}

ReelJobPoll ReelJobFrame::poll(std::uint64_t now_secs) {
  ReelJobPoll out;
  const auto shown = text();
  auto taken = take_outcome();
  if (!taken) {
    if (shown) {
      set_status_message(shown->snapshot_status, shown->text);
      out.status_line = "FrameReel: " + shown->text;
    }
    // Without an outcome, busy_ tells a running job from an idle frame, which needs no repaint.
    out.repaint_soon = busy_;
    return out;
  }
  std::string message;
  if (!taken->outcome) {
    message = taken->outcome.error();
  } else {
    const std::string& text = *taken->outcome;
    if (taken->record_exports) {
      // The history is read from its file for this one update; a failed save is reported in
      // save_error and the export still counts as a success.
      auto history = load_export_history();
      record_export_paths(history, text, now_secs);
      if (auto saved = save_export_history(history); !saved) out.save_error = saved.error();
    }
    // Any success raises the generation, denoise and move included; an error does not.
    bump_library_generation();
    // Only the first line is shown: "/a/1.mp4\n/a/2.mp4" gives "/a/1.mp4". Without a line break
    // find returns npos and the whole text is kept.
    message = text.substr(0, text.find('\n'));
    if (!message.empty() && message.back() == '\r') message.pop_back();
  }
  set_status_message(taken->snapshot_status, message);
  out.status_line = "FrameReel: " + message;
  return out;
}

std::optional<std::string> ReelJobFrame::status_message(bool snapshot) const {
  return snapshot ? snapshot_message_ : scripts_message_;
}

void ReelJobFrame::set_status_message(bool snapshot, std::string text) {
  (snapshot ? snapshot_message_ : scripts_message_) = std::move(text);
}

namespace {

StatusSink sink_of(JobStatusText& status) {
  // The sink refers to the status text without owning it, so it must not be kept beyond the work
  // call.
  return [&status](std::string text) { status.replace(std::move(text)); };
}

bool start_export(ReelJobFrame& frame, jobs::JobRunner& runner, AppLocale lang,
                  std::function<JobOutcome(const StatusSink&)> work) {
  // The job context goes unused here: cancelling reaches the export's tools through the
  // ToolCancelScope set up in start.
  return frame.start(runner, true, true, std::string(lookup_text(lang, TextKey::exporting_954)),
                     [work = std::move(work)](JobStatusText& st, jobs::JobContext&) { return work(sink_of(st)); });
}

}  // namespace

bool start_denoise_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::string path, AppLocale lang) {
  return frame.start(runner, false, false, std::string(lookup_text(lang, TextKey::denoising)),
                     [path = std::move(path), lang](JobStatusText&, jobs::JobContext&) {
                       return export_clip_file(path, lang);
                     });
}

bool start_move_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::vector<std::string> files, std::string folder) {
  // With no first text and no status sink, text() has nothing to show, so the Scripts view changes
  // only when the outcome arrives.
  return frame.start(runner, false, false, std::string(),
                     [files = std::move(files), folder = std::move(folder)](JobStatusText&, jobs::JobContext&) {
                       return copy_clip_files(files, folder);
                     });
}

bool start_export_clip_audio_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::vector<MediaSpan> spans,
                                 std::string folder, AppLocale lang) {
  return start_export(frame, runner, lang, [spans = std::move(spans), folder = std::move(folder), lang](const StatusSink& s) {
    return export_clip_audio(spans, folder, lang, s);
  });
}

bool start_export_comp_parts_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::vector<MediaSpan> spans,
                                 AppLocale lang) {
  return start_export(frame, runner, lang,
                      [spans = std::move(spans), lang](const StatusSink& s) { return export_comp_parts(spans, lang, s); });
}

bool start_export_clip_parts_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::vector<MediaSpan> spans,
                                 AppLocale lang) {
  return start_export(frame, runner, lang,
                      [spans = std::move(spans), lang](const StatusSink& s) { return export_clip_parts(spans, lang, s); });
}

bool start_export_composition_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::vector<MediaSpan> spans,
                                  std::string name, AppLocale lang) {
  return start_export(frame, runner, lang, [spans = std::move(spans), name = std::move(name), lang](const StatusSink& s) {
    return export_composition(spans, name, lang, s);
  });
}

bool start_concat_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::vector<MediaSpan> spans, std::string out,
                      AppLocale lang) {
  return start_export(frame, runner, lang, [spans = std::move(spans), out = std::move(out), lang](const StatusSink& s) {
    return concat_media(spans, out, lang, s);
  });
}

bool start_grab_frame_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::string media, std::uint64_t at_ms,
                          AppLocale lang) {
  return start_export(frame, runner, lang,
                      [media = std::move(media), at_ms](const StatusSink& s) { return grab_frame(media, at_ms, s); });
}

}  // namespace wd::frame_reel
