#pragma once
// FlowYard's store as the pane bars read it: the projects with their workflows and the two
// selections, shared with the run engine behind a lock.
#include <mutex>

#include "flow_yard/store.hpp"

namespace wd::flow_yard {

// The store and its lock; the bars hold the lock only while they copy two names.
struct SharedYardStore {
  std::mutex lock;
  YardStore store;
};

}  // namespace wd::flow_yard
