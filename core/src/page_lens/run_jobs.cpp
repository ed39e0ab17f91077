#include "page_lens/run_jobs.hpp"

namespace wd::page_lens {

jobs::Job<LoadedRun> start_load_run(jobs::JobRunner& runner, std::string session_id, std::string run_id) {
  return runner.start("page_lens_load_run", [session_id = std::move(session_id), run_id = std::move(run_id)](
                                                jobs::JobContext&) { return load_run(session_id, run_id); });
}

jobs::Job<HarRun> start_save_run(jobs::JobRunner& runner, RunSnapshot snapshot) {
  return runner.start("page_lens_save_run", [snap = std::move(snapshot)](jobs::JobContext&) mutable -> Result<HarRun> {
    return save_run_files(snap.session, snap.rows, kLensVersion, snap.run_id, snap.storage, snap.snap, snap.dynamic);
  });
}

bool merge_saved_run(Catalog& catalog, std::string_view session_id, const HarRun& run) {
  ProxySession* s = find_session(catalog.materials, session_id);
  if (!s) return false;
  for (auto& r : s->runs)
    if (r.id == run.id) {
      r.count = run.count;
      return true;
    }
  s->runs.push_back(run);
  return true;
}

}  // namespace wd::page_lens
