// AgentDesk's module registry entry, and its scripted run in the real program: a project is made
// in a folder below the data folder, its model variables point at the chat server named by
// WORKDECK_SMOKE_AGENT_URL (the test starts one on 127.0.0.1), one message is sent the way Send
// does, and the step passes when the answer is in the chat and the status line says the turn
// completed.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent_desk/endpoint.hpp"
#include "i18n.hpp"
#include "panels/agent_desk/panel.hpp"
#include "platform/platform.hpp"
#include "shell/module_registry.hpp"

namespace wd::modules {

namespace {

namespace ad = wd::agent_desk;
using agent_desk_gui::AgentDeskPanel;

shell::SmokeStep agent_desk_smoke(AgentDeskPanel& p, shell::ModulePanelArgs& args, int frame) {
  static bool sent = false;
  if (!p.loaded) return frame > 3 ? shell::SmokeStep::failed("the panel did not load its store") : shell::SmokeStep::running();
  if (!sent) {
    const char* url = std::getenv("WORKDECK_SMOKE_AGENT_URL");
    if (!url || !*url) return shell::SmokeStep::failed("WORKDECK_SMOKE_AGENT_URL is not set");
    const auto data = platform::data_dir();
    if (!data) return shell::SmokeStep::failed("no data folder");
    const std::filesystem::path folder = *data / "smoke_project";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "notes.md") << "smoke notes\n";
    if (!agent_desk_gui::add_project_for_folder(p, folder)) return shell::SmokeStep::failed("the project was not added");
    auto& store = p.state.store;
    store.chat_provider = ad::ChatProvider::open_ai;
    ad::AgentDeskProject* proj = ad::selected_project_mut(store);
    proj->env = {{std::string(ad::provider_base_var(ad::ChatProvider::open_ai)), url},
                 {std::string(ad::provider_model_var(ad::ChatProvider::open_ai, false)), "smoke-model"},
                 {std::string(ad::provider_key_var(ad::ChatProvider::open_ai)), "smoke-key"}};
    args.agent_text = "Say hello to the smoke test";
    agent_desk_gui::send_message(p, args);
    if (!p.ui.running) return shell::SmokeStep::failed("Send did not start a turn: " + p.status);
    sent = true;
    return shell::SmokeStep::running();
  }
  if (p.ui.running) return shell::SmokeStep::running();
  const auto* msgs = ad::selected_chat_messages(p.state.store);
  if (!msgs || msgs->size() != 2) return shell::SmokeStep::failed("the chat does not hold the message and its answer");
  const auto& answer = msgs->back();
  if (answer.role != ad::MessageRole::assistant || answer.content.find("Hello, smoke") == std::string::npos)
    return shell::SmokeStep::failed("answer: " + answer.content);
  const AppLocale lang = current_lang();
  const std::string done = tr_prefixed_fmt(lang, "AgentDesk", TextKey::turn_complete,
                                           {fmt_duration_short(lang, answer.turn_elapsed_ms.value_or(0))});
  if (args.status != done) return shell::SmokeStep::failed("status line: " + args.status + " (expected " + done + ")");
  return shell::SmokeStep::passed("answer received: " + answer.content);
}

}  // namespace

shell::ModuleEntry agent_desk_entry() {
  auto entry = shell::module_entry<agent_desk_gui::AgentDeskPanel>(
      shell::ActiveView::AgentDesk,
      [](AgentDeskPanel& panel, shell::ModulePanelArgs& args) { agent_desk_gui::show_agent_desk(panel, args); },
      [](AgentDeskPanel& panel) { agent_desk_gui::flush_agent_desk(panel); });
  shell::set_smoke_step<AgentDeskPanel>(entry, agent_desk_smoke);
  shell::set_background_step<AgentDeskPanel>(entry, agent_desk_gui::agent_desk_background);
  return entry;
}

}  // namespace wd::modules
