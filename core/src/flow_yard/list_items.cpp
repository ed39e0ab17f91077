#include "flow_yard/list_items.hpp"

#include <atomic>

#include "lists/ids.hpp"

namespace wd::flow_yard {

namespace {
std::atomic<std::uint64_t> g_counter{1};
}

std::uint64_t next_yard_counter() { return g_counter.fetch_add(1, std::memory_order_relaxed); }

std::string new_yard_id() { return lists::yard_id_at(lists::Clock::now(), next_yard_counter()); }

Project new_yard_project(std::string name) {
  Project p;
  p.id = new_yard_id();
  p.name = std::move(name);
  p.created = unix_now_secs();
  return p;
}

Workflow new_yard_workflow(std::string name) {
  Workflow w;
  w.id = new_yard_id();
  w.name = std::move(name);
  w.created = unix_now_secs();
  return w;
}

Project duplicate_yard_project(const Project& source, std::string name) {
  Project p = source;
  p.id = new_yard_id();
  p.name = std::move(name);
  p.created = unix_now_secs();
  return p;
}

Workflow duplicate_yard_workflow(const Workflow& source, std::string name) {
  Workflow w = source;
  w.id = new_yard_id();
  w.name = std::move(name);
  w.created = unix_now_secs();
  return w;
}

}  // namespace wd::flow_yard
