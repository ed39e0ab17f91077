#pragma once
// Keeps a running capture's run on disk: whenever the capture's lists change, a job of the shared
// runner writes them to the run's files (at most once per gap), whatever the window draws or
// which module it shows. The last write, at the stop or at exit, takes everything the capture
// holds then. Writes never overlap, and none happens after the recorder was finished or dropped.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "page_lens/capture_hooks.hpp"
#include "page_lens/list_items.hpp"
#include "page_lens/records.hpp"

namespace wd::page_lens {

// What a capture's run is saved as: the session it belongs to (a copy) and the run's id.
struct RunTarget {
  ProxySession session;
  std::string run_id;
};

// One finished write: the run's record (or the error to show), whose session, and whether it was
// the last write of the capture.
struct RecordedSave {
  std::string session_id;
  std::string run_id;
  Result<HarRun> run;
  bool last = false;
};

class RunRecorder {
 public:
  // `on_save` gets each finished write (on the writing thread): the owner keeps it for its panel
  // and may wake its window.
  RunRecorder(jobs::JobRunner& runner, std::shared_ptr<CaptureStores> stores, RunTarget target,
              std::chrono::milliseconds gap, std::function<void(RecordedSave)> on_save);
  ~RunRecorder();  // drops the recorder: a write in progress ends, none follows
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  // The capture changed (from the proxy's threads).
  void changed();
  // The last write: everything the capture holds now, on the caller's thread (a job, or exit).
  // Nothing is written when the capture recorded no exchange: that last save is told as "empty".
  void finish();
  // Ends the periodic writes without a last one (the session was deleted).
  void drop();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  jobs::Job<void> job_;
};

}  // namespace wd::page_lens
