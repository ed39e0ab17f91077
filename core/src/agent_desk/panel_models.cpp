#include "agent_desk/panel_models.hpp"

#include "agent_desk/chat.hpp"

namespace wd::agent_desk {

void fetch_models(const EnvMap& env, ModelListSlot& slot, double stamp, const std::atomic<bool>* cancel) {
  auto listed = list_models(env, cancel);
  ModelListState next = listed ? ModelListState(std::move(*listed)) : ModelListState(listed.error());
  std::lock_guard lock(slot.mu);
  slot.stamp = stamp;
  slot.state = std::move(next);
}

ModelListFetch start_model_list_fetch(jobs::JobRunner& runner, EnvMap env, double stamp) {
  ModelListFetch f;
  f.slot = std::make_shared<ModelListSlot>();
  f.slot->stamp = stamp;
  f.job = runner.start("agentdesk model list", [env = std::move(env), slot = f.slot, stamp](jobs::JobContext& ctx) {
    fetch_models(env, *slot, stamp, &ctx.cancel_flag());
    ctx.wake();
  });
  return f;
}

}  // namespace wd::agent_desk
