// One headless frame of AgentDesk's panel showing a 300-message conversation with code blocks and
// pipe tables, at 3840 x 2160 and at 1280 x 720 (goal: the large frame at most 2 times the CPU
// time of the small one). The view sits at the end of the chat, as after a turn.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "i18n.hpp"
#include "panels/agent_desk/panel.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "wd/textures.hpp"

namespace ag = wd::agent_desk_gui;
namespace ad = wd::agent_desk;
namespace fs = std::filesystem;

namespace {

class NullSink final : public wd::textures::Uploader {
 public:
  ImTextureID create(const wd::textures::RgbaImage&) override { return reinterpret_cast<ImTextureID>(std::uintptr_t{1}); }
  void destroy(ImTextureID) override {}
};

ad::AgentDeskChat long_chat() {
  ad::AgentDeskChat c;
  c.id = "chat_bench";
  c.title = "Bench";
  for (int i = 0; i < 150; ++i) {
    ad::AgentDeskMessage u;
    u.content = "Question " + std::to_string(i) + ": how do I read the config file and print its keys?";
    c.messages.push_back(u);
    ad::AgentDeskMessage a;
    a.role = ad::MessageRole::assistant;
    a.content = "Here is **one way** to do it, step " + std::to_string(i) +
                ":\n\n```rust\nuse std::fs;\nfn main() {\n    let text = fs::read_to_string(\"config.toml\").unwrap();\n"
                "    for line in text.lines() {\n        println!(\"{}\", line);\n    }\n}\n```\n\n"
                "| key | value | note |\n|---|---|---|\n| name | demo | the project's name |\n| port | 8080 | where it listens |\n\n"
                "Then run `cargo run` and check the output.";
    c.messages.push_back(a);
  }
  return c;
}

struct Bench {
  fs::path dir;
  wd::test::GuiHarness h;
  wd::jobs::JobRunner runner;
  NullSink sink;
  wd::textures::TextureCache cache{sink, runner};
  wd::dialogs::FakeDialogs dialogs;
  std::string status, agent;
  wd::shell::ModulePanelArgs args{status, agent, runner, dialogs, cache};
  ag::AgentDeskPanel state;
  wd::test::Body body = [this] { ag::show_agent_desk(state, args); };

  explicit Bench(ImVec2 size) : h(size) {
    wd::set_current_lang(h.context(), wd::AppLocale::En);
    dir = fs::temp_directory_path() / ("agent_desk_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir / "proj");
    state.data_dir = std::optional<fs::path>(dir / "data");
    h.frame(body);
    ag::add_project_for_folder(state, dir / "proj");
    auto& p = *ad::selected_project_mut(state.state.store);
    p.chats.insert(p.chats.begin(), long_chat());
    state.state.store.selected_chat = "chat_bench";
    state.scroll_to_end = true;
    for (int i = 0; i < 6; ++i) h.frame(body);  // laid out and settled at the end
    // The frame measured shows the end of the chat: the last answer's code and table.
    if (!h.find_text("Question 149", false) || !h.find_text("the project's name", false)) {
      std::fprintf(stderr, "the conversation's end is not drawn\n");
      std::abort();
    }
  }
  ~Bench() {
    runner.shutdown();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void frame_at(benchmark::State& st, ImVec2 size) {
  Bench b(size);
  for (auto _ : st) b.h.frame(b.body);
}

void BM_ConversationFrame_3840x2160(benchmark::State& st) { frame_at(st, ImVec2(3840, 2160)); }
void BM_ConversationFrame_1280x720(benchmark::State& st) { frame_at(st, ImVec2(1280, 720)); }
BENCHMARK(BM_ConversationFrame_3840x2160)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConversationFrame_1280x720)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
