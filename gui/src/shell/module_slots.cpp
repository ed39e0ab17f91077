#include "shell/module_slots.hpp"

#include <imgui.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "panels/module_frames.hpp"

namespace wd::shell {

namespace {

std::array<ModulePanel, kModuleCount>& panels() {
  static std::array<ModulePanel, kModuleCount> p;
  return p;
}

std::array<std::function<void()>, kModuleCount>& exit_hooks() {
  static std::array<std::function<void()>, kModuleCount> h;
  return h;
}

struct Preload {
  std::mutex mutex;
  std::function<void()> load;
  std::atomic<bool> started{false};
};
Preload& preload() {
  static Preload p;
  return p;
}

}  // namespace

void set_module_panel(ActiveView module, ModulePanel panel) {
  int i = module_index(module);
  if (i < 0 || i >= kModuleCount) return;
  panels()[static_cast<std::size_t>(i)] = std::move(panel);
}

void set_module_exit_hook(ActiveView module, std::function<void()> hook) {
  int i = module_index(module);
  if (i < 0 || i >= kModuleCount) return;
  exit_hooks()[static_cast<std::size_t>(i)] = std::move(hook);
}

void run_module_exit_hooks() {
  for (const auto& hook : exit_hooks())
    if (hook) hook();
}

void show_active_module(ActiveView active, std::string& agent_text, std::string& status) {
  int i = module_index(active);
  if (i < 0 || i >= kModuleCount) active = ActiveView::InkSlate, i = 0;
  ModulePanelArgs args{status, agent_text};
  const ModulePanel& panel = panels()[static_cast<std::size_t>(i)];
  if (panel) panel(args);
  else panels::show_module_frame(active, status);
}

void set_highlight_preload(std::function<void()> load) {
  std::lock_guard lock(preload().mutex);
  preload().load = std::move(load);
}

void spawn_highlight_preload() {
  std::function<void()> load;
  {
    std::lock_guard lock(preload().mutex);
    load = preload().load;
  }
  if (!load) return;
  if (preload().started.exchange(true)) return;
  try {
    std::thread([load = std::move(load)] {
      pthread_setname_np(pthread_self(), "workdeck-hl-load");
      load();
    }).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "workdeck: cannot start the code highlighter preload thread\n");
    std::abort();
  }
}

}  // namespace wd::shell
