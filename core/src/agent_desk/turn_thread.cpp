#include "agent_desk/turn_thread.hpp"

#include "agent_desk/turn.hpp"
#include "agent_desk/turn_project.hpp"

namespace wd::agent_desk {

TurnOutcome turn_outcome_of(const TurnResult& result, const AgentDeskStore& store, std::string_view project_id,
                            const std::optional<std::string>& chat_id, std::uint64_t turn_id) {
  TurnOutcome o;
  o.turn_id = turn_id;
  o.text = result.reply;
  o.checkpoint_id = result.checkpoint_id;
  o.terminal = result.terminal;
  for (const auto& e : result.tool_trace) o.trace.push_back(trace_entry_to_stored(e));
  o.elapsed_ms = result.turn_elapsed_ms;
  o.completed = true;
  o.cancelled = result.stopped;
  if (const AgentDeskProject* p = find_project(store, project_id)) {
    o.memory_notes = p->memory_notes;
    if (chat_id)
      for (const auto& c : p->chats)
        if (c.id == *chat_id) {
          o.summary = c.summary;
          o.plan = c.plan;
          break;
        }
  }
  return o;
}

void run_agent_thread(SendRequest request, const std::atomic<bool>* job_cancel, jobs::JobRunner* runner,
                      const std::function<void()>& wake) {
  std::shared_ptr<TurnChannel> channel = request.channel;
  if (!channel) return;
  TurnRequest turn;
  turn.message = std::move(request.message);
  turn.images = std::move(request.images);
  for (auto& [role, content] : request.history) turn.history.push_back({role, std::move(content)});
  turn.project_id = request.project_id;
  turn.chat_id = request.chat_id;
  turn.cancel = &channel->cancel;
  turn.max_turns = request.store.settings.max_agent_turns;
  turn.lang = request.lang;

  TurnOptions options;
  options.runner = runner;
  options.also_cancel = job_cancel;
  // Every event wakes the window, which otherwise draws a waiting turn only a few times a second.
  TurnEventSink sink = [&channel, &wake](TurnEvent& ev) {
    std::visit(
        [&channel](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, turn_event::Text>) {
            channel->push(panel_event::Delta{std::move(e.text)});
          } else if constexpr (std::is_same_v<E, turn_event::Preface>) {
            channel->push(panel_event::Replace{e.text});
          } else if constexpr (std::is_same_v<E, turn_event::ToolStarted>) {
            channel->push(panel_event::ToolStarted{trace_entry_to_stored(e.entry), e.name});
          } else if constexpr (std::is_same_v<E, turn_event::ToolFinished>) {
            channel->push(panel_event::ToolFinished{trace_entry_to_stored(e.entry), e.name, e.ok});
          } else if constexpr (std::is_same_v<E, turn_event::Terminal>) {
            channel->push(panel_event::TerminalOutput{e.snippet});
          } else if constexpr (std::is_same_v<E, turn_event::CheckpointStarted>) {
            channel->push(panel_event::CheckpointOpened{e.id});
          }
        },
        ev);
    if (wake) wake();
  };
  auto result = run_agent_turn(request.store, turn, sink, options);
  if (result)
    channel->push(panel_event::Finished{
        turn_outcome_of(*result, request.store, request.project_id, request.chat_id, request.turn_id)});
  else
    channel->push(panel_event::Failed{request.turn_id, result.error().display()});
}

jobs::Job<void> start_agent_turn_job(jobs::JobRunner& runner, SendRequest request) {
  return runner.start("agent turn", [&runner, request = std::move(request)](jobs::JobContext& ctx) mutable {
    run_agent_thread(std::move(request), &ctx.cancel_flag(), &runner, [&ctx] { ctx.wake(); });
    ctx.wake();
  });
}

}  // namespace wd::agent_desk
