#pragma once
// The model list of a provider, fetched in a job of the shared runner: the slot the dialog reads
// on later frames is pending, then ready with the names or failed with the error text.
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "agent_desk/endpoint.hpp"
#include "common/jobs.hpp"

namespace wd::agent_desk {

struct ModelListPending {};
using ModelListState = std::variant<ModelListPending, std::vector<std::string>, std::string>;

struct ModelListSlot {
  std::mutex mu;
  double stamp = 0;
  ModelListState state;
};

// The job's body: lists the models (20 s at most, ends early when cancelled) and writes the slot.
void fetch_models(const EnvMap& env, ModelListSlot& slot, double stamp, const std::atomic<bool>* cancel);

// Starts the fetch; the slot is pending until the job writes it and wakes the window.
struct ModelListFetch {
  std::shared_ptr<ModelListSlot> slot;
  jobs::Job<void> job;
};
ModelListFetch start_model_list_fetch(jobs::JobRunner& runner, EnvMap env, double stamp);

}  // namespace wd::agent_desk
