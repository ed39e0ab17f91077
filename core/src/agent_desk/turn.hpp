#pragma once
// One agent turn: the system prompt and the history, model rounds with streamed text and context
// overflow retries, tool rounds (plan preface, read-only calls side by side, trace, checks after
// edits), corrections of the model and the turn's own actions, one checkpoint spanning every
// change, and the final reply with its trace and terminal snippets. Blocking: run it in a job.
//
//   auto job = runner.start<TurnResult>("agent turn", [=](jobs::JobContext& ctx) mutable {
//     request.cancel = &ctx.cancel_flag();
//     return run_agent_turn(store, request, on_event, {&runner});   // errors: display() text
//   });
#include <atomic>
#include <chrono>

#include <tl/expected.hpp>

#include "agent_desk/chat.hpp"
#include "agent_desk/turn_types.hpp"

namespace wd::jobs {
class JobRunner;
}

namespace wd::agent_desk {

struct TurnOptions {
  // Read-only batches run as jobs on it (8 at a time); none: one after another on the turn's thread.
  jobs::JobRunner* runner = nullptr;
  ChatLimits limits;
  // A second Stop flag polled with the request's (between rounds, before the turn's own calls).
  const std::atomic<bool>* also_cancel = nullptr;
  // The pause after the plan preface is six of these.
  std::chrono::milliseconds preface_pause_step{70};
};

using TurnOutcomeOrError = tl::expected<TurnResult, TurnError>;

// `store` is the turn's snapshot; the turn may write the chat summary in it (and the tools the
// plan and memory notes). Events reach `on_event` on the calling thread, in order.
TurnOutcomeOrError run_agent_turn(AgentDeskStore& store, const TurnRequest& request, const TurnEventSink& on_event,
                                  const TurnOptions& options = {});


}  // namespace wd::agent_desk
