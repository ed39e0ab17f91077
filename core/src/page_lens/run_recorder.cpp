#include "page_lens/run_recorder.hpp"

#include "page_lens/run_files.hpp"

namespace wd::page_lens {

struct RunRecorder::Shared {
  std::shared_ptr<CaptureStores> stores;
  RunTarget target;
  std::chrono::milliseconds gap;
  std::function<void(RecordedSave)> on_save;

  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t changes = 0;  // counted by changed()
  bool ended = false;         // finished or dropped: no more writes

  std::mutex write_mu;  // one write at a time

  // Copies the lists and writes them; false when nothing was written (no exchange yet, or ended).
  void write(bool last) {
    std::lock_guard w(write_mu);
    {
      std::lock_guard l(mu);
      if (ended && !last) return;
    }
    std::vector<TrafficRow> rows;
    std::uint64_t dropped = 0;
    std::vector<StorageItem> storage;
    DomSnap snap;
    std::vector<DynamicNode> dynamic;
    {
      std::lock_guard l(stores->rows_mu);
      rows = stores->rows;
      dropped = stores->rows_dropped;
    }
    if (rows.empty()) {
      if (last && on_save) on_save({target.session.id, target.run_id, fail("empty"), true});
      return;
    }
    {
      std::lock_guard l(stores->storage_mu);
      storage = stores->storage;
    }
    {
      std::lock_guard l(stores->elements_mu);
      snap = stores->elements;
    }
    {
      std::lock_guard l(stores->dynamic_mu);
      dynamic = stores->dynamic;
    }
    auto saved = save_run_files(target.session, rows, kLensVersion, target.run_id, storage, snap, dynamic, dropped);
    if (on_save) on_save({target.session.id, target.run_id, std::move(saved), last});
  }
};

RunRecorder::RunRecorder(jobs::JobRunner& runner, std::shared_ptr<CaptureStores> stores, RunTarget target,
                         std::chrono::milliseconds gap, std::function<void(RecordedSave)> on_save)
    : shared_(std::make_shared<Shared>()) {
  shared_->stores = std::move(stores);
  shared_->target = std::move(target);
  shared_->gap = gap;
  shared_->on_save = std::move(on_save);
  // The job's own end shows nothing: each write is told through `on_save`.
  job_ = runner.start_unseen("page_lens_autosave", [sh = shared_](jobs::JobContext& ctx) {
    std::uint64_t written = 0;
    std::optional<std::chrono::steady_clock::time_point> last_write;
    std::unique_lock l(sh->mu);
    for (;;) {
      // Woken by a change or the end; the runner's cancel (at exit) is looked at every quarter
      // second, only while a capture runs.
      sh->cv.wait_for(l, std::chrono::milliseconds(250), [&] { return sh->ended || sh->changes != written; });
      if (sh->ended || ctx.cancelled()) return;
      if (sh->changes == written) continue;
      const auto now = std::chrono::steady_clock::now();
      if (last_write && now - *last_write < sh->gap) {
        sh->cv.wait_until(l, *last_write + sh->gap, [&] { return sh->ended; });
        if (sh->ended || ctx.cancelled()) return;
      }
      written = sh->changes;
      last_write = std::chrono::steady_clock::now();
      l.unlock();
      sh->write(false);
      l.lock();
    }
  });
}

RunRecorder::~RunRecorder() { drop(); }

void RunRecorder::changed() {
  {
    std::lock_guard l(shared_->mu);
    ++shared_->changes;
  }
  shared_->cv.notify_all();
}

void RunRecorder::finish() {
  {
    std::lock_guard l(shared_->mu);
    if (shared_->ended) return;
    shared_->ended = true;
  }
  shared_->cv.notify_all();
  shared_->write(true);
}

void RunRecorder::drop() {
  {
    std::lock_guard l(shared_->mu);
    shared_->ended = true;
  }
  shared_->cv.notify_all();
}

}  // namespace wd::page_lens
