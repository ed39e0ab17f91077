// AgentDesk's provider window in the headless fixture, against a scripted model server on
// 127.0.0.1: a provider chosen, a base address and a key typed and saved (the file holds only the
// sealed key, the window only its last four characters, the server gets the key), the key
// cleared; model lists fetched, refused and too slow; a model picked and the list reordered; the
// local model server's address.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/provider_choice.hpp"
#include "agent_desk/store.hpp"
#include "desk_fixture.hpp"
#include "i18n.hpp"
#include "panels/agent_desk/panel.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "support/loopback_server.hpp"
#include "support/tab_walk.hpp"
#include "wd/drops.hpp"
#include "wd/textures.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
namespace ag = wd::agent_desk_gui;
namespace ad = wd::agent_desk;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

namespace {

using wd::agent_desk_gui::desk_test::DeskPanel;

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A model server: the OpenAI-style list answers only with the right key, the local server's list
// after a delay the test sets.
class ModelServer {
 public:
  ModelServer() {
    server_.route("/v1/models", [this](const wd::testsupport::RecordedRequest& r) {
      auth_.store(r.header("Authorization").value_or(""));
      if (r.header("Authorization") != "Bearer sk-test-key-ABCD")
        return wd::testsupport::reply(401, R"({"error":{"message":"bad key"}})", {{"Content-Type", "application/json"}});
      return wd::testsupport::reply(200, R"({"data":[{"id":"m-a"},{"id":"m-b"},{"id":"gpt-4o"}]})",
                                    {{"Content-Type", "application/json"}});
    });
    server_.route("/api/tags", [this](const wd::testsupport::RecordedRequest&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(tags_delay_ms.load()));
      return wd::testsupport::reply(200, R"({"models":[{"name":"qwen2.5:7b"},{"name":"llava:13b"}]})",
                                    {{"Content-Type", "application/json"}});
    });
  }
  std::string base() const { return server_.url("/v1"); }
  std::string root() const { return server_.url(""); }
  std::string last_auth() const { return auth_.load(); }
  std::atomic<int> tags_delay_ms{0};

 private:
  struct Text {
    mutable std::mutex mu;
    std::string value;
    void store(std::string v) {
      std::lock_guard l(mu);
      value = std::move(v);
    }
    std::string load() const {
      std::lock_guard l(mu);
      return value;
    }
  } auth_;
  wd::testsupport::LoopbackServer server_;
};

struct Panel : DeskPanel {
  ModelServer server;

  Panel() {
    wd::drops::queue().clear();
    state.start_turn = [](wd::jobs::JobRunner&, ad::SendRequest) { return wd::jobs::Job<void>(); };
    frame();
    // The providers' addresses point at the scripted server, never outside.
    auto& store = state.state.store;
    ad::set_global_env(store, "OPENAI_BASE_URL", server.base());
    ad::set_global_env(store, "OLLAMA_LOCAL_URL", server.root());
    ad::set_global_env(store, "OLLAMA_MODE", "local");
    store.chat_provider = ad::ChatProvider::ollama;
    frame();
  }
  ~Panel() { runner.shutdown(); }  // before the server goes

  ImRect dialog_rect() {
    ImGuiWindow* w = ImGui::FindWindowByName("###agentdesk_provider_dialog");
    return w && w->Active ? w->Rect() : ImRect();
  }
  // A text drawn inside the provider window (the last one drawn, so a tab before the title).
  std::optional<wd::test::DrawnText> in_dialog(std::string_view t, bool whole = true) {
    const ImRect r = dialog_rect();
    std::optional<wd::test::DrawnText> found;
    for (const auto& d : h.drawn_texts()) {
      const bool match = whole ? d.text == t : d.text.find(t) != std::string::npos;
      if (match && r.Contains(d.pos)) found = d;
    }
    return found;
  }
  void click_in_dialog(std::string_view t, bool whole = true) {
    const auto found = in_dialog(t, whole);
    ASSERT_TRUE(found) << "not drawn in the window: " << t;
    h.click(ImVec2(found->pos.x + 4, found->pos.y + found->size / 2), body());
  }
  void open_dialog() {
    const auto chip = h.find_text(ad::provider_chip_label(state.state.store.chat_provider));
    ASSERT_TRUE(chip);
    h.click(ImVec2(chip->pos.x + 4, chip->pos.y + chip->size / 2), body());
    frame();
    frame();
    ASSERT_TRUE(state.provider_dialog.open);
    ASSERT_TRUE(in_dialog("Model providers"));
  }
  // Scrolls the window's tab to its end with the wheel.
  void scroll_dialog_down() {
    const ImRect r = dialog_rect();
    h.move_mouse(ImVec2(r.GetCenter().x, r.GetCenter().y + 60));
    frame();
    h.io().MouseWheel = -30;
    frame();
    frame();
  }
  // Frames until the fetch ends (a real server answers in its own time).
  void until_fetched() {
    (void)wd::testsupport::wait_until([&] {
      if (!state.provider_dialog.models.fetch_running()) return true;
      frame();
      return false;
    });
    ASSERT_FALSE(state.provider_dialog.models.fetch_running());
    frame();
  }
  fs::path store_file() const { return dir.path() / "data" / "agent_desk.json"; }
  std::optional<std::string> global(std::string_view key) {
    for (const auto& v : state.state.store.global_env)
      if (v.key == key) return v.value;
    return std::nullopt;
  }
  bool drawn_anywhere(std::string_view t) { return h.find_text(t, false).has_value(); }
};

}  // namespace

// Tab walks the whole window in the order shown, with the focus ring: both tabs, every provider
// card and the fields below them.
TEST(AgentDeskProviderDialog, TabReachesTheTabsEveryCardAndTheFieldsInOrder) {
  Panel p;
  p.open_dialog();
  const auto stops = wd::test::tab_walk(p.h, p.body());
  auto stop_of = [&](std::string_view text) -> std::optional<std::size_t> {
    const auto t = p.in_dialog(text);
    if (!t) return std::nullopt;
    return wd::test::stop_at(stops, ImVec2(t->pos.x + 4, t->pos.y + t->size / 2));
  };
  std::vector<std::string_view> shown{"Model providers", "Choose model"};
  for (ad::ChatProvider provider : ad::kDialogProviders) shown.push_back(ad::provider_full_label(provider));
  std::optional<std::size_t> last;
  for (std::string_view text : shown) {
    SCOPED_TRACE(std::string(text));
    const auto at = stop_of(text);
    ASSERT_TRUE(at) << "Tab never reaches it";
    EXPECT_TRUE(stops[*at].ring) << "no focus ring on it";
    if (last) {
      EXPECT_GT(*at, *last) << "out of the order shown";
    }
    last = at;
  }
  EXPECT_GT(stops.size(), *last + 1) << "the fields after the cards are stops too";
}

TEST(AgentDeskProviderDialog, KeySavedSealedShownByLastFourUsedAndCleared) {
  Panel p;
  p.open_dialog();
  EXPECT_EQ(p.state.provider_dialog.editor.provider, ad::ChatProvider::ollama_local);  // by the stored mode
  EXPECT_TRUE(p.in_dialog("http://127.0.0.1:11434") || p.in_dialog(p.server.root()));
  // The cards' descriptions are in the interface language.
  EXPECT_TRUE(p.in_dialog("Ollama on this computer", false));
  EXPECT_TRUE(p.in_dialog("GPT models", false));
  for (const char* chinese : {"\xE6\x9C\xAC\xE6\x9C\xBA", "\xE7\xB3\xBB\xE5\x88\x97", "\xE5\x85\xBC\xE5\xAE\xB9"})
    EXPECT_FALSE(p.in_dialog(chinese, false)) << chinese;

  // Choosing OpenAI lists its models at once: without a key the server refuses, and the status
  // line carries the client's text.
  p.click_in_dialog("OpenAI");
  EXPECT_EQ(p.state.state.store.chat_provider, ad::ChatProvider::open_ai);
  p.until_fetched();
  EXPECT_EQ(p.status.rfind("OpenAI: ", 0), 0u) << p.status;
  EXPECT_NE(p.status.find("401"), std::string::npos) << p.status;
  EXPECT_TRUE(p.in_dialog("API Key \xC2\xB7 OpenAI"));

  // Type the key and save.
  p.click_in_dialog("sk-\xE2\x80\xA6");
  p.h.type_text("  sk-test-key-ABCD  ");
  p.frame();
  p.click_in_dialog("Encrypt and save key");
  p.frame();
  EXPECT_EQ(p.status, "AgentDesk: Key encrypted and saved");
  ASSERT_EQ(p.state.state.store.api_keys.size(), 1u);
  const auto& entry = p.state.state.store.api_keys[0];
  EXPECT_EQ(entry.env_key, "OPENAI_API_KEY");
  EXPECT_EQ(entry.id.rfind("akey_", 0), 0u);
  const std::string file = read_file(p.store_file());
  EXPECT_EQ(file.find("sk-test"), std::string::npos) << "the plain key reached the file";
  EXPECT_NE(file.find(entry.key_enc), std::string::npos);
  EXPECT_EQ(*ad::open_secret(entry.key_enc), std::optional<std::string>("sk-test-key-ABCD"));
  // The window shows the last four characters and nothing else of the key; no buffer keeps it.
  EXPECT_TRUE(p.in_dialog("Saved \xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7" "ABCD (leave blank to keep)"));
  EXPECT_FALSE(p.drawn_anywhere("sk-test"));
  EXPECT_TRUE(p.state.provider_dialog.editor.key_input.empty());
  const ImGuiInputTextState& field = ImGui::GetCurrentContext()->InputTextState;
  const std::string copy(field.InitialTextA.Data, field.InitialTextA.Data + field.InitialTextA.Size);
  EXPECT_EQ(copy.find("sk-test"), std::string::npos);
  for (int i = 0; i + 3 < field.TextW.Size; ++i)
    EXPECT_FALSE(field.TextW[i] == 'A' && field.TextW[i + 1] == 'B' && field.TextW[i + 2] == 'C' && field.TextW[i + 3] == 'D');

  // The sealed key opens for the listing: Refresh on the model tab reaches the server with it.
  p.click_in_dialog("Choose model");
  p.frame();
  p.until_fetched();
  EXPECT_EQ(p.server.last_auth(), "Bearer sk-test-key-ABCD");
  EXPECT_EQ(p.status, "OpenAI: 3 model(s)");
  EXPECT_TRUE(p.in_dialog("3 models available"));
  EXPECT_TRUE(p.in_dialog("gpt-4o"));

  // Saving again without typing keeps the key; a cleared field left blank is refused.
  p.click_in_dialog("Model providers");
  p.click_in_dialog("Encrypt and save key");
  EXPECT_EQ(p.state.state.store.api_keys.at(0).key_enc, entry.key_enc);
  p.click_in_dialog("Saved \xC2\xB7", false);
  p.h.type_text(" ");
  p.frame();
  p.click_in_dialog("Encrypt and save key");
  p.frame();
  EXPECT_EQ(p.state.provider_dialog.editor.message, ad::KeyMessage::EnterNewOrKeep);
  p.scroll_dialog_down();
  EXPECT_TRUE(p.in_dialog("Enter a new API Key", false));

  // Clear key: the entry leaves the store and the file.
  p.click_in_dialog("Clear key");
  p.frame();
  EXPECT_EQ(p.status, "AgentDesk: API key cleared");
  EXPECT_TRUE(p.state.state.store.api_keys.empty());
  EXPECT_EQ(read_file(p.store_file()).find(entry.key_enc), std::string::npos);
  EXPECT_TRUE(p.in_dialog("sk-\xE2\x80\xA6"));
}

TEST(AgentDeskProviderDialog, SlowLocalServerAndItsAddress) {
  Panel p;
  p.server.tags_delay_ms = 3000;
  p.h.io().DeltaTime = 0.1f;  // the input clock moves 0.1 s a frame
  p.open_dialog();

  // The local server's address field, rebuilt from the variable every frame.
  p.state.state.store.global_env.erase(
      std::remove_if(p.state.state.store.global_env.begin(), p.state.state.store.global_env.end(),
                     [](const ad::EnvVar& v) { return v.key == "OLLAMA_LOCAL_URL"; }),
      p.state.state.store.global_env.end());
  p.frame();
  EXPECT_TRUE(p.in_dialog("http://127.0.0.1:11434"));
  EXPECT_FALSE(p.global("OLLAMA_LOCAL_URL"));  // showing the default adds no variable
  p.click_in_dialog("http://127.0.0.1:11434");
  p.h.press_key(ImGuiKey_End, p.body());
  for (int i = 0; i < 22; ++i) p.h.press_key(ImGuiKey_Backspace, p.body());
  p.h.type_text(" " + p.server.root() + " ");
  p.frame();
  EXPECT_EQ(p.global("OLLAMA_LOCAL_URL"), " " + p.server.root() + " ");  // stored as typed

  // The model tab with nothing cached lists the local server's models from /api/tags, which
  // answers after three seconds: after two seconds of input clock the provider is slow, the
  // grid takes clicks again and the late answer is dropped.
  p.click_in_dialog("Choose model");
  const double started = ImGui::GetTime();
  EXPECT_TRUE(p.state.provider_dialog.models.fetch_running_for("ollama:local"));
  EXPECT_EQ(p.status, "AgentDesk: Loading Ollama models\xE2\x80\xA6");
  EXPECT_TRUE(p.in_dialog("Loading Ollama models\xE2\x80\xA6"));
  while (ImGui::GetTime() - started < 2.2) p.frame();
  EXPECT_EQ(p.status, "AgentDesk: Ollama is slow \xE2\x80\x94 not recommended");
  EXPECT_FALSE(p.state.provider_dialog.models.fetch_running());
  const auto slow = p.in_dialog("Ollama is slow \xE2\x80\x94 not recommended");
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->colour, IM_COL32(220, 120, 120, 255));
  EXPECT_FALSE(p.in_dialog("No models \xC2\xB7 press Refresh"));
  // The given-up fetch ends once the late answer is in (a hang guard only).
  for (const auto until = std::chrono::steady_clock::now() + 60s;
       p.runner.running() > 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(p.runner.running(), 0u);
  p.frame();
  EXPECT_TRUE(p.state.provider_dialog.models.cached_models("ollama:local").empty());

  // Refresh with a quick server: the names arrive, the slow line goes.
  p.server.tags_delay_ms = 0;
  p.click_in_dialog("Refresh");
  p.until_fetched();
  EXPECT_EQ(p.status, "Ollama: 2 model(s)");
  EXPECT_TRUE(p.in_dialog("llava:13b"));
  EXPECT_FALSE(p.in_dialog("Ollama is slow \xE2\x80\x94 not recommended"));
}

TEST(AgentDeskProviderDialog, PickAModelAndReorderTheList) {
  Panel p;
  // A key for OpenAI so that its list answers.
  ad::ProviderApiKey key;
  key.id = "akey_1";
  key.provider = ad::ChatProvider::open_ai;
  key.key_enc = *ad::seal_secret("sk-test-key-ABCD");
  key.env_key = "OPENAI_API_KEY";
  p.state.state.store.api_keys.push_back(key);
  p.state.state.store.chat_provider = ad::ChatProvider::open_ai;
  ad::set_global_env(p.state.state.store, "OPENAI_MODEL", "typed-before");
  p.frame();
  p.open_dialog();
  EXPECT_EQ(p.state.provider_dialog.editor.key_preview, "ABCD");

  // The model tab with nothing cached lists the models once.
  p.click_in_dialog("Choose model");
  p.until_fetched();
  EXPECT_EQ(p.state.provider_dialog.models.cached_models("openai"), (Names{"m-a", "m-b", "gpt-4o"}));
  // The current model is not offered by the provider: the current line names it, the list and
  // its count hold only what the server offers.
  EXPECT_TRUE(p.in_dialog("3 models available"));
  EXPECT_TRUE(p.in_dialog("Current: typed-before"));

  // A click picks a model: the provider's model variable, the current line and the chip follow.
  p.click_in_dialog("m-b");
  p.frame();
  EXPECT_EQ(p.global("OPENAI_MODEL"), "m-b");
  EXPECT_TRUE(p.in_dialog("Current: m-b"));
  EXPECT_TRUE(p.h.find_text("m-b"));
  const auto row = p.in_dialog("m-b");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->colour, IM_COL32(224, 228, 234, 255));  // selected, not a vision model
  // A vision model stays orange when picked.
  p.click_in_dialog("gpt-4o");
  p.frame();
  EXPECT_EQ(p.global("OPENAI_MODEL"), "gpt-4o");
  EXPECT_EQ(p.in_dialog("gpt-4o")->colour, IM_COL32(214, 158, 52, 255));

  // Dragging "m-a" below "gpt-4o" reorders the cached list; the drop selects nothing.
  const auto a = p.in_dialog("m-a");
  const auto g = p.in_dialog("gpt-4o");
  ASSERT_TRUE(a && g);
  p.h.drag(ImVec2(a->pos.x + 4, a->pos.y + 6), ImVec2(g->pos.x + 4, g->pos.y + 26), p.body(), 8);
  p.frame();
  EXPECT_EQ(p.state.provider_dialog.models.cached_models("openai"), (Names{"m-b", "gpt-4o", "m-a"}));
  EXPECT_EQ(p.global("OPENAI_MODEL"), "gpt-4o");

  // The order survives a new listing.
  p.click_in_dialog("Refresh");
  p.until_fetched();
  EXPECT_EQ(p.state.provider_dialog.models.cached_models("openai"), (Names{"m-b", "gpt-4o", "m-a"}));

  // Typing an id writes it trimmed; the list still holds only the server's models.
  const auto field = p.in_dialog("Model ID");
  ASSERT_TRUE(field);
  p.h.click(ImVec2(field->pos.x + 20, field->pos.y + field->size + 14), p.body());
  p.h.press_key(ImGuiKey_End, p.body());
  for (int i = 0; i < 6; ++i) p.h.press_key(ImGuiKey_Backspace, p.body());
  p.h.type_text("my-model ");
  p.frame();
  EXPECT_EQ(p.global("OPENAI_MODEL"), "my-model");
  EXPECT_TRUE(p.in_dialog("3 models available"));
}
