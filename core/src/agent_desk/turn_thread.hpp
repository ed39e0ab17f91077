#pragma once
// The agent turn as a job of the shared runner, reporting to the panel through the request's
// channel: streamed text, the plan preface (replacing the streamed text), tool rows, terminal
// snippets, then one Finished or Failed.
#include <functional>

#include "agent_desk/panel_state.hpp"
#include "agent_desk/turn_types.hpp"
#include "common/jobs.hpp"

namespace wd::agent_desk {

// The turn's body: runs the turn on the request's store copy and appends its events to the
// channel. The channel's cancel flag is the Stop of the turn; `job_cancel` (the job's flag, for
// the runner's shutdown) is polled beside it. `wake` is called after each event is appended.
void run_agent_thread(SendRequest request, const std::atomic<bool>* job_cancel, jobs::JobRunner* runner,
                      const std::function<void()>& wake = {});

// Starts run_agent_thread as a job on the runner (the panel's turn starter).
jobs::Job<void> start_agent_turn_job(jobs::JobRunner& runner, SendRequest request);

// What a finished turn hands to the panel.
TurnOutcome turn_outcome_of(const TurnResult& result, const AgentDeskStore& store, std::string_view project_id,
                            const std::optional<std::string>& chat_id, std::uint64_t turn_id);

}  // namespace wd::agent_desk
