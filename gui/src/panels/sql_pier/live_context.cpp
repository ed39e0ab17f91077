/*
 * Hands out the context of the selected table, starting a column read when its columns are still
 * needed. The context and the read in flight are kept in the shared id memory under two fixed ids,
 * so at most one of each is held. Repeated calls to ensure_live_table_context carry a read to its
 * end, and clear_live_table_context drops both.
 */
#include "panels/sql_pier/live_context.hpp"

#include <memory>

#include "i18n.hpp"
#include "id_memory.hpp"

namespace wd::panels {

namespace {

ImGuiID live_context_id() { return mem::make_id("workdeck_live_table_context"); }
ImGuiID live_job_id() { return mem::make_id("workdeck_live_table_job"); }
using JobHolder = std::shared_ptr<sql_pier::LiveColumnsJob>;

}  // namespace

const sql_pier::LiveTableContext* ensure_live_table_context(const LiveTableInputs& in, std::string& error) {
  error.clear();
  auto& memory = mem::memory();
  const sql_pier::LiveTableContext* stored = memory.find<sql_pier::LiveTableContext>(live_context_id());
  // Stands in when no store is given; being an lvalue, it lets the choice below bind without
  // copying the real store.
  static const sql_pier::ConnectionsStore kEmpty;
  auto prep = sql_pier::prepare_live_table_context(current_lang(), in.store ? *in.store : kEmpty, in.selected,
                                             in.browser_columns,
                                             stored ? std::optional(*stored) : std::nullopt, in.unseal);
  if (auto* text = std::get_if<std::string>(&prep)) {
    error = *text;
    return nullptr;
  }
  if (auto* ready = std::get_if<sql_pier::LiveTableContext>(&prep)) {
    // A ready context makes any earlier read pointless, so its job is dropped.
    memory.remove(live_job_id());
    memory.insert<sql_pier::LiveTableContext>(live_context_id(), std::move(*ready));
    return memory.find<sql_pier::LiveTableContext>(live_context_id());
  }
  auto& pending = std::get<sql_pier::NeedsColumnRead>(prep).pending;
  const JobHolder* job = memory.find<JobHolder>(live_job_id());
  // A read is reused only for the same table; one for another table is cancelled and replaced.
  if (!job || !*job || !sql_pier::same_live_table((*job)->pending(), pending)) {
    if (job && *job) (*job)->cancel();
    if (!in.list_columns) {
      error = "No column reader.";
      return nullptr;
    }
    if (!in.runner) {
      error = "No job runner.";
      return nullptr;
    }
    // The runner wakes the window when the read ends.
    memory.insert<JobHolder>(live_job_id(), std::make_shared<sql_pier::LiveColumnsJob>(
                                                *in.runner, std::move(pending), in.list_columns));
    return nullptr;
  }
  auto result = (*job)->poll();
  if (!result) return nullptr;  // still reading
  if (!*result) {
    error = result->error();  // kept until another table is selected
    return nullptr;
  }
  memory.insert<sql_pier::LiveTableContext>(live_context_id(), std::move(**result));
  memory.remove(live_job_id());
  // Points at the stored object, so it must not be kept past clear_live_table_context.
  return memory.find<sql_pier::LiveTableContext>(live_context_id());
}

void clear_live_table_context() {
  auto& memory = mem::memory();
  memory.remove(live_context_id());
  // Cancelled before removal, because afterwards the holder can no longer be reached from here.
  if (const JobHolder* job = memory.find<JobHolder>(live_job_id()); job && *job) (*job)->cancel();
  memory.remove(live_job_id());
}

}  // namespace wd::panels
