// The agent turn behind Send, run as a job of the shared runner.
#include "agent_desk/turn_thread.hpp"
#include "panels/agent_desk/panel.hpp"

namespace wd::agent_desk_gui {

TurnStarter default_turn_starter() {
  return [](jobs::JobRunner& runner, ad::SendRequest request) {
    return ad::start_agent_turn_job(runner, std::move(request));
  };
}

}  // namespace wd::agent_desk_gui
