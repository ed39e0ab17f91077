#include "frame_reel/reel_jobs.hpp"

#include <system_error>

#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/records.hpp"

namespace wd::frame_reel {

bool ReelJobFrame::start(jobs::JobRunner& runner, bool record_exports, bool snapshot_status,
                         std::shared_ptr<JobStatusText> status, ReelWork work) {
  if (!status) status = std::make_shared<JobStatusText>();
  std::string label = status->get();
  if (busy_) return false;
  if (!label.empty()) set_status_message(snapshot_status, label);
  label_ = std::move(label);
  status_ = status;
  busy_ = true;
  record_exports_ = record_exports;
  snapshot_status_ = snapshot_status;
  failed_start_.reset();
  try {
    job_ = runner.start("frame reel job", [status, work = std::move(work)](jobs::JobContext& ctx) -> JobOutcome {
      ToolCancelScope scope(ctx.cancel_flag());
      return work(*status, ctx);
    });
  } catch (const std::system_error& e) {
    // No thread: the job ends at once with the reason, so the frame is never stuck as busy.
    job_ = {};
    failed_start_ = tl::unexpected(std::string("the job could not start: ") + e.what());
  }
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
    outcome = std::move(failed_start_);
    failed_start_.reset();
  } else if (auto r = job_.take()) {
    outcome = std::move(*r);
  }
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
    out.repaint_soon = busy_;
    return out;
  }
  std::string message;
  if (!taken->outcome) {
    message = taken->outcome.error();
  } else {
    const std::string& text = *taken->outcome;
    if (taken->record_exports) {
      auto history = load_export_history();
      record_export_paths(history, text, now_secs);
      if (auto saved = save_export_history(history); !saved) out.save_error = saved.error();
    }
    bump_library_generation();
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

}  // namespace wd::frame_reel
